/*
 * Implements CredentialVault over libsecret's Secret Service, where each entry is an item of a
 * fixed schema whose "target" attribute holds the name. write_entry, read_entry and remove_entry
 * each open the service, store or search synchronously, and turn GError failures into VaultError
 * through fail. SecretServiceVault runs each of them through bounded, which executes it on a
 * worker thread with a shared GCancellable and stops waiting after the configured timeout. Locked
 * keyrings are never unlocked; they surface as VaultError text.
 */
#include "platform/credential_vault.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace halvo::platform {
namespace {

// Items are matched by schema name and target attribute; the attribute list ends with a null name.
const SecretSchema kSchema = {
    "org.halvo.Credential",
    SECRET_SCHEMA_NONE,
    {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

// Owns one GObject reference and drops it on destruction; it can be neither copied nor moved, so
// it is only built in place.
template <typename T>
struct GObjectRef {
  T* ptr = nullptr;
  GObjectRef() = default;
  explicit GObjectRef(T* p) : ptr(p) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (ptr) g_object_unref(ptr);
  }
  T* get() const { return ptr; }
};

// fail copies the message into its exception before unwinding reaches this destructor and frees
// the error.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
};

// Two errors get readable reasons: no service on the bus, and a cancelled call, which is what
// bounded's cancellation produces. Any other error passes on its own message, and a null error
// gives "unknown error".
[[noreturn]] void fail(const char* call, GError* error) {
  std::string reason;
  if (error && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)) {
    reason = "no Secret Service is running on the session bus (org.freedesktop.secrets)";
  } else if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    reason = "no answer from the Secret Service in time";
  } else if (error) {
    reason = error->message;
  } else {
    reason = "unknown error";
  }
  throw VaultError(std::string(call) + " failed: " + reason);
}

GObjectRef<SecretService> open_service(const char* call, GCancellable* cancellable) {
  ErrorHolder err;
  GObjectRef<SecretService> service(
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, &err.error));
  if (!service.get()) fail(call, err.error);
  // GObjectRef cannot be moved out, so a fresh one holding an extra reference is returned;
  // `service` drops its own reference on return, and the caller ends up with exactly one.
  return GObjectRef<SecretService>(static_cast<SecretService*>(g_object_ref(service.get())));
}

std::vector<SecretItem*> search(const char* call, SecretService* service, const std::string& target, bool load,
                                GCancellable* cancellable) {
  GHashTable* attributes = secret_attributes_build(&kSchema, "target", target.c_str(), nullptr);
  ErrorHolder err;
  // SECRET_SEARCH_ALL without SECRET_SEARCH_UNLOCK: locked items are
  // reported, never unlocked through a prompt.
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (load ? SECRET_SEARCH_LOAD_SECRETS : 0));
  GList* found = secret_service_search_sync(service, &kSchema, attributes, flags, cancellable, &err.error);
  g_hash_table_unref(attributes);
  if (err.error) {
    // On failure, any items found are released along with the list before fail throws.
    g_list_free_full(found, g_object_unref);
    fail(call, err.error);
  }
  std::vector<SecretItem*> items;
  for (GList* l = found; l; l = l->next) items.push_back(static_cast<SecretItem*>(l->data));
  // Only the list cells are freed: each item's reference passes to the vector, and the caller must
  // unref every element.
  g_list_free(found);
  return items;
}

void write_entry(const std::string& target, const std::string& blob, GCancellable* cancellable) {
  const char* call = "secret_service_store_sync";
  auto service = open_service(call, cancellable);
  ErrorHolder err;
  // Only an unlocked default collection is used: unlocking or creating one
  // would raise a prompt that nobody may be there to answer.
  GObjectRef<SecretCollection> collection(
      secret_collection_for_alias_sync(service.get(), "default", SECRET_COLLECTION_NONE, cancellable, &err.error));
  if (err.error) fail(call, err.error);
  // A null collection with no error means the alias names no collection.
  if (!collection.get()) throw VaultError(std::string(call) + " failed: no default keyring exists");
  if (secret_collection_get_locked(collection.get())) {
    throw VaultError(std::string(call) + " failed: the default keyring is locked");
  }
  GHashTable* attributes = secret_attributes_build(&kSchema, "target", target.c_str(), nullptr);
  SecretValue* value = secret_value_new(blob.data(), static_cast<gssize>(blob.size()), "text/plain");
  // The collection's D-Bus object path decides where the item is stored; the target serves both as
  // the item's label and as its attribute.
  gboolean ok = secret_service_store_sync(service.get(), &kSchema, attributes,
                                          g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get())), target.c_str(),
                                          value, cancellable, &err.error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  if (!ok) fail(call, err.error);
}

std::optional<std::string> read_entry(const std::string& target, GCancellable* cancellable) {
  const char* call = "secret_service_search_sync";
  auto service = open_service(call, cancellable);
  auto items = search(call, service.get(), target, true, cancellable);
  std::optional<std::string> out;
  bool locked = false;
  // The first unlocked item with a secret wins, and later items are only released. A locked item
  // matters only when no readable one is found: if the first is locked and the second readable,
  // the second is returned and nothing is thrown.
  for (SecretItem* item : items) {
    if (!out && secret_item_get_locked(item)) {
      locked = true;
    } else if (!out) {
      // An unlocked item without a loaded secret is skipped.
      if (SecretValue* value = secret_item_get_secret(item)) {
        gsize len = 0;
        const gchar* data = secret_value_get(value, &len);
        out = std::string(data, len);
        secret_value_unref(value);
      }
    }
    g_object_unref(item);
  }
  if (!out && locked) throw VaultError(std::string(call) + " failed: the keyring holding the credential is locked");
  return out;
}

void remove_entry(const std::string& target, GCancellable* cancellable) {
  const char* call = "secret_item_delete_sync";
  auto service = open_service(call, cancellable);
  auto items = search(call, service.get(), target, false, cancellable);
  // The first failure is kept as text and thrown after the loop, so every item's reference is
  // still released; finding no items gives no error.
  std::string failure;
  for (SecretItem* item : items) {
    if (failure.empty()) {
      if (secret_item_get_locked(item)) {
        failure = std::string(call) + " failed: the keyring holding the credential is locked";
      } else {
        ErrorHolder err;
        if (!secret_item_delete_sync(item, cancellable, &err.error)) {
          try {
            // fail always throws, so it is called here for its message and caught at once.
            fail(call, err.error);
          } catch (const VaultError& e) {
            failure = e.what();
          }
        }
      }
    }
    g_object_unref(item);
  }
  if (!failure.empty()) throw VaultError(failure);
}

// Runs a vault call on a thread of its own and waits at most `limit` for
// it: the bus's own time-outs are far longer, and the caller is the event
// loop. A call that overruns is cancelled and left to finish by itself.
template <typename R>
R bounded(const char* call, std::chrono::milliseconds limit, std::function<R(GCancellable*)> op) {
  // Owns the cancellable and the result slot, and lives while either side holds the shared_ptr, so
  // a detached worker can still write into it after the caller has thrown.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<R> value;
    std::exception_ptr error;
    GCancellable* cancellable = g_cancellable_new();
    ~Shared() { g_object_unref(cancellable); }
  };
  auto shared = std::make_shared<Shared>();
  std::thread worker([shared, op = std::move(op)] {
    std::optional<R> value;
    std::exception_ptr error;
    try {
      // The optional lets a result type without a default constructor be stored.
      value.emplace(op(shared->cancellable));
    } catch (...) {
      error = std::current_exception();
    }
    // Published under the mutex, so the waiter's predicate sees done together with the value or
    // error.
    std::lock_guard lock(shared->mutex);
    shared->value = std::move(value);
    shared->error = error;
    shared->done = true;
    shared->done_cv.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  // The predicate covers spurious wake-ups and a notify sent before the wait begins.
  if (!shared->done_cv.wait_for(lock, limit, [&] { return shared->done; })) {
    lock.unlock();
    // Cancelling lets the worker's blocking call return early; whatever it then stores is never
    // read.
    g_cancellable_cancel(shared->cancellable);
    worker.detach();
    throw VaultError(std::string(call) + " failed: no answer from the Secret Service within " +
                     std::to_string(limit.count()) + " ms");
  }
  lock.unlock();
  // The join is brief: done is set only at the very end of the worker.
  worker.join();
  if (shared->error) std::rethrow_exception(shared->error);
  // When no error is set the value is set, since emplace either succeeds or throws.
  return std::move(*shared->value);
}

class SecretServiceVault final : public CredentialVault {
 public:
  explicit SecretServiceVault(VaultOptions options) : options_(std::move(options)) {}

  void write(const std::string& target, std::string_view blob) override {
    // bounded needs a value type for its optional, so write and remove return true. The blob is
    // copied into the closure because the caller's string_view may not outlive a worker that is
    // left running after a timeout.
    bounded<bool>("secret_service_store_sync", options_.timeout, [target, blob = std::string(blob)](GCancellable* c) {
      write_entry(target, blob, c);
      return true;
    });
  }

  std::optional<std::string> read(const std::string& target) override {
    // target is captured by copy for the same reason.
    return bounded<std::optional<std::string>>("secret_service_search_sync", options_.timeout,
                                               [target](GCancellable* c) { return read_entry(target, c); });
  }

  void remove(const std::string& target) override {
    bounded<bool>("secret_item_delete_sync", options_.timeout, [target](GCancellable* c) {
      remove_entry(target, c);
      return true;
    });
  }

 private:
  VaultOptions options_;
};

}  // namespace

std::unique_ptr<CredentialVault> make_credential_vault(VaultOptions options) {
  return std::make_unique<SecretServiceVault>(std::move(options));
}

}  // namespace halvo::platform
