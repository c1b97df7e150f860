/*
 * Reads arguments from an invocation's argument object, treating a non-object or an absent key as
 * null. The typed readers turn a wrong type into a thrown CommandError. A helper also registers a
 * group whose operations answer immediately with a body's value.
 */
#include "frame/operation_call.h"

#include "frame/window.h"

namespace halvo::frame {

using nlohmann::json;
namespace fs = std::filesystem;

const json& OperationCall::arg(std::string_view key) const {
  static const json kNull;
  // A static null lets a reference be returned both for a missing key and for arguments that are
  // not an object, such as an array.
  if (!inv.args.is_object()) return kNull;
  auto it = inv.args.find(key);
  return it == inv.args.end() ? kNull : *it;
}

std::string OperationCall::str(std::string_view key) const {
  const auto& v = arg(key);
  if (!v.is_string()) throw CommandError("missing or invalid `" + std::string(key) + "`: a string is required");
  return v.get<std::string>();
}

double OperationCall::num(std::string_view key) const {
  const auto& v = arg(key);
  if (!v.is_number()) throw CommandError("missing or invalid `" + std::string(key) + "`: a number is required");
  return v.get<double>();
}

bool OperationCall::flag(std::string_view key, bool fallback) const {
  const auto& v = arg(key);
  return v.is_boolean() ? v.get<bool>() : fallback;
}

WebWindow& OperationCall::window() const {
  // A string label argument names the target window; a label of any other type is ignored and the
  // caller's window is used.
  std::string label = arg("label").is_string() ? arg("label").get<std::string>() : inv.window_label;
  WebWindow* w = app.windows().get(label);
  if (!w) throw CommandError("window not found: " + label);
  return *w;
}

WebWindow& OperationCall::caller() const {
  WebWindow* w = app.windows().get(inv.window_label);
  if (!w) throw CommandError("window not found: " + inv.window_label);
  return *w;
}

fs::path OperationCall::scoped_path(std::string_view key) const {
  fs::path p = str(key);
  if (!permit.admits_path(p, app.log_dir())) throw CommandError("forbidden path: " + p.string());
  return p.lexically_normal();
}

void OperationTable::add_answering(std::string group, json (*body)(OperationCall&)) {
  add(std::move(group), [body](App& app, Invocation& inv, const std::string& name, const Permit& permit) {
    OperationCall call{app, inv, name, permit};
    // The body's value resolves the call; if body throws, nothing is resolved here and the
    // exception propagates out of the handler.
    inv.responder->resolve(body(call));
  });
}

}  // namespace halvo::frame
