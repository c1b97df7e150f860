/*
 * Registers the app scheme and answers its requests from the asset set. A request for another host
 * fails as not found, and an unknown or unreadable path fails as a failed request. An HTML page is
 * rewritten with the content policy, a fresh nonce and its hashes before it is sent.
 */
#include "frame/scheme.h"

#include "frame/csp.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace halvo::frame {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                  QWebEngineUrlScheme::CorsEnabled | QWebEngineUrlScheme::LocalScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
}

std::optional<ServedAsset> serve_asset(const AssetSet& assets, std::string_view policy, std::string_view path) {
  const AssetEntry* entry = assets.resolve(path);
  if (!entry) return std::nullopt;
  auto body = assets.read(*entry);
  if (!body) return std::nullopt;
  std::string mime(mime_type_for(entry->path));
  // Only HTML is prepared, and only its type gets a charset, as in "text/html;charset=utf-8".
  if (mime == "text/html") {
    auto hashes = assets.page_hashes(entry->path);
    auto page = prepare_page(std::move(*body), policy, hashes, fresh_nonce());
    return ServedAsset{mime + ";charset=utf-8", std::move(page.html)};
  }
  return ServedAsset{std::move(mime), std::move(*body)};
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QLatin1String(kAppHost)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The path is fully decoded, so "/a%20b.html" resolves as "/a b.html".
  auto served = serve_asset(assets_, policy_, url.path(QUrl::FullyDecoded).toStdString());
  if (!served) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  // The buffer copies the body into its own byte array and is parented to the job, so it is freed
  // together with the job.
  auto* buffer = new QBuffer(job);
  buffer->setData(served->body.data(), static_cast<qsizetype>(served->body.size()));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(served->mime_type), buffer);
}

}  // namespace halvo::frame
