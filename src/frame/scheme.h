#pragma once
// Serves the asset set to the web views under app://localhost/.
#include "frame/assets.h"

#include <QWebEngineUrlSchemeHandler>

#include <string>

namespace halvo::frame {

inline constexpr char kAppScheme[] = "app";
inline constexpr char kAppHost[] = "localhost";

// Registers the scheme with the web engine; must run before the
// application object exists.
void register_app_scheme();

struct ServedAsset {
  std::string mime_type;
  std::string body;
};

// What a request path is answered with: the resolved asset, decompressed,
// and for an HTML page the policy with a fresh nonce and the page hashes.
std::optional<ServedAsset> serve_asset(const AssetSet& assets, std::string_view policy, std::string_view path);

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  AppSchemeHandler(const AssetSet& assets, std::string policy, QObject* parent = nullptr)
      : QWebEngineUrlSchemeHandler(parent), assets_(assets), policy_(std::move(policy)) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AssetSet& assets_;
  std::string policy_;
};

}  // namespace halvo::frame
