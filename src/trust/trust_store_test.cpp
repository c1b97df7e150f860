/*
 * Tests the trust store's key helpers and commands against a real store file. Each fixture test
 * gets a fresh temporary directory, removed afterwards, so certs.json never carries over between
 * tests. file() parses the stored JSON, and raw() reads its exact bytes. error_of returns a
 * CommandError's text, or "<no error>" when the call succeeds. Cases cover the first-use, trusted
 * and mismatch flow, the two written forms of port 443, validation order, unreadable and unsavable
 * files, and rewriting the pin under every stored form.
 */
#include "trust/trust_store.h"

#include "frame/command_error.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace halvo::trust {
namespace {

namespace fs = std::filesystem;

// Both pins are 32 lower-case hex pairs joined by colons, 95 characters. kFpB differs from kFpA in
// every pair, so a mismatch is unambiguous.
const std::string kFpA =
    "aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:88:99";
const std::string kFpB =
    "01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef";

class TrustStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's with a unique name and creates the directory, returning null on
    // failure.
    char tmpl[] = "/tmp/halvo-trust-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  nlohmann::json file() {
    std::ifstream in(dir_ / "certs.json");
    return nlohmann::json::parse(in);
  }
  std::string raw() {
    std::ifstream in(dir_ / "certs.json", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Only CommandError is caught, so any other exception still fails the test.
  std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const frame::CommandError& e) {
      return e.what();
    }
    return "<no error>";
  }

  fs::path dir_;
};

TEST(HostFromWsUrl, KeepsTheAuthorityUnchanged) {
  const std::pair<const char*, const char*> cases[] = {
      {"wss://chat.example/api/v1/ws", "chat.example"},
      {"wss://chat.example:8443/api/v1/ws", "chat.example:8443"},
      {"wss://Chat.Example:443", "Chat.Example:443"},
      {"wss://user@host?x=1/path", "user@host?x=1"},
      {"wss://[::1]:9000/ws", "[::1]:9000"},
      {"WSS://host/ws", "WSS:"},
      {"", ""},
  };
  // User info, query and port stay in the key. "WSS:" shows that the upper-case scheme is not
  // stripped.
  for (const auto& [url, key] : cases) EXPECT_EQ(host_from_ws_url(url), key) << url;
}

TEST(KeyForms, PortFourFourThreeHasTwoWrittenForms) {
  const std::pair<const char*, std::optional<std::string>> alternates[] = {
      {"host:443", "host"},   {"host", "host:443"},  {"host:8443", std::nullopt},  {"[::1]:443", "[::1]"},
      {"[::1]", "[::1]:443"}, {"::1", std::nullopt}, {"host:443:443", "host:443"}, {":443", std::nullopt},
  };
  // Traces: "host:443:443" loses one suffix; ":443" has an empty host; "::1" contains a colon
  // without brackets, so it has no alternate.
  for (const auto& [key, other] : alternates) EXPECT_EQ(alternate_key(key), other) << key;

  const std::pair<const char*, const char*> relay[] = {
      {"media.example:443", "media.example"},
      {"media.example:8443", "media.example:8443"},
      {"media.example:443:443", "media.example:443"},
      {"media.example", "media.example"},
  };
  // Only one trailing ":443" is removed; 8443 and port-less hosts come back unchanged.
  for (const auto& [remote, key] : relay) EXPECT_EQ(relay_key_from_remote_host(remote), key) << remote;
}

TEST_F(TrustStoreTest, FirstUseThenTrustedThenMismatch) {
  EXPECT_EQ(tofu_check(dir_, "chat.example", kFpA), "trusted_first_use");
  EXPECT_EQ(file(), (nlohmann::json{{"chat.example", kFpA}}));
  EXPECT_EQ(tofu_check(dir_, "chat.example", kFpA), "trusted");
  EXPECT_EQ(error_of([&] { tofu_check(dir_, "chat.example", kFpB); }),
            "Certificate fingerprint changed for chat.example.\nStored:  " + kFpA + "\nCurrent: " + kFpB +
                "\nThis may indicate a man-in-the-middle attack or a server certificate rotation.\n"
                "Use accept_cert_fingerprint to trust the new certificate.");
  // The failed check left the stored pin as it was.
  EXPECT_EQ(file(), (nlohmann::json{{"chat.example", kFpA}}));
}

TEST_F(TrustStoreTest, ExplicitPortsAreSeparateEntries) {
  EXPECT_EQ(tofu_check(dir_, "chat.example:8443", kFpA), "trusted_first_use");
  EXPECT_EQ(tofu_check(dir_, "chat.example", kFpB), "trusted_first_use");
  EXPECT_EQ(file(), (nlohmann::json{{"chat.example:8443", kFpA}, {"chat.example", kFpB}}));
  // Each lookup hits its exact key; "chat.example" does not fall back to the 8443 entry.
  EXPECT_EQ(lookup_trusted_fingerprint(dir_, "chat.example"), kFpB);
  EXPECT_EQ(lookup_trusted_fingerprint(dir_, "chat.example:8443"), kFpA);
  EXPECT_EQ(lookup_trusted_fingerprint(dir_, "other.example"), std::nullopt);
}

TEST_F(TrustStoreTest, PortFourFourThreeIsFoundInEitherForm) {
  EXPECT_EQ(tofu_check(dir_, "chat.example:443", kFpA), "trusted_first_use");
  EXPECT_EQ(lookup_trusted_fingerprint(dir_, relay_key_from_remote_host("chat.example:443")), kFpA);
  // No "chat.example" entry exists, so find_entry tries "chat.example:443", finds kFpA and writes
  // nothing.
  EXPECT_EQ(tofu_check(dir_, "chat.example", kFpA), "trusted");
  EXPECT_EQ(file(), (nlohmann::json{{"chat.example:443", kFpA}}));  // nothing new written
  // An accepted certificate replaces the pin under both forms.
  accept_cert_fingerprint(dir_, "chat.example", kFpB);
  EXPECT_EQ(tofu_check(dir_, "chat.example", kFpB), "trusted");
  // accept set "chat.example" and also rewrote the stored "chat.example:443", so both forms see
  // kFpB.
  EXPECT_EQ(tofu_check(dir_, "chat.example:443", kFpB), "trusted");
}

TEST_F(TrustStoreTest, ValueOfAnotherTypeCountsAsNoEntry) {
  std::ofstream(dir_ / "certs.json") << R"({"chat.example": 42, "x": null})";
  EXPECT_EQ(get_cert_fingerprint(dir_, "chat.example"), nullptr);
  EXPECT_EQ(lookup_trusted_fingerprint(dir_, "chat.example"), std::nullopt);
  // 42 is not a string, so the check treats the key as new and overwrites it.
  EXPECT_EQ(tofu_check(dir_, "chat.example", kFpA), "trusted_first_use");
  EXPECT_EQ(file()["chat.example"], kFpA);
}

TEST_F(TrustStoreTest, UnreadableFileIsReportedAndLeftUntouched) {
  std::ofstream(dir_ / "certs.json") << "{oops";
  for (auto f : std::vector<std::function<void()>>{
           [&] { tofu_check(dir_, "h", kFpA); },
           [&] { get_cert_fingerprint(dir_, "h"); },
           [&] { store_cert_fingerprint(dir_, "h", kFpA); },
           [&] { accept_cert_fingerprint(dir_, "h", kFpA); },
           [&] { lookup_trusted_fingerprint(dir_, "h"); },
       }) {
    // store_cert_fingerprint and accept_cert_fingerprint pass validation here, so each call
    // reaches the store open and reports the parse error.
    EXPECT_TRUE(error_of(f).starts_with("failed to open certs store: certs.json is not valid JSON")) << error_of(f);
  }
  // No failed open wrote anything, so the bad bytes survive.
  EXPECT_EQ(raw(), "{oops");
}

TEST_F(TrustStoreTest, FailedSaveIsReportedAndTheValueStaysForTheRun) {
  tofu_check(dir_, "seed", kFpA);  // opens the store
  fs::remove(dir_ / "certs.json");
  fs::create_directory(dir_ / "certs.json");  // the rename cannot replace a directory
  EXPECT_TRUE(
      error_of([&] { store_cert_fingerprint(dir_, "h", kFpB); }).starts_with("failed to persist cert fingerprint: "));
  // The test expects a later open to still see the value set before the failed save.
  EXPECT_EQ(get_cert_fingerprint(dir_, "h"), kFpB);
  EXPECT_TRUE(error_of([&] { tofu_check(dir_, "new", kFpB); }).starts_with("failed to persist cert fingerprint: "));
  // The first call failed to save but left "new" set, so the repeat finds it and reports trusted.
  EXPECT_EQ(tofu_check(dir_, "new", kFpB), "trusted");
}

TEST_F(TrustStoreTest, StoreValidatesInOrderAndLowerCases) {
  std::string upper = kFpA;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string bad_sep = kFpA;
  bad_sep[2] = '-';
  std::string bad_hex = kFpA;
  bad_hex[0] = 'g';
  // "K" (Kelvin sign, 3 bytes) lower-cases to "k" (1 byte): the length check
  // sees 95 bytes and the walk finds the letter.
  std::string kelvin = kFpA.substr(0, 94) + "\xE2\x84\xAA";
  // "İ" lower-cases to "i" and a combining dot: one character becomes two.
  std::string dotted = "\xC4\xB0" + kFpA.substr(3);
  struct Case {
    std::string host, fp, error;
  };
  const Case cases[] = {
      {"", "junk", "host must not be empty"},
      {"h", "", "fingerprint must not be empty"},
      {"h", kFpA.substr(1), "fingerprint must be a SHA-256 colon-hex string (95 chars)"},
      {"h", bad_sep, "fingerprint must use colon-separated hex pairs"},
      {"h", bad_hex, "fingerprint contains invalid hex character"},
      {"h", kelvin, "fingerprint contains invalid hex character"},
      {"h", dotted, "fingerprint contains invalid hex character"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { store_cert_fingerprint(dir_, c.host, c.fp); }), c.error) << c.fp;
  }
  // Every case failed before the store was opened, so no file was created.
  EXPECT_FALSE(fs::exists(dir_ / "certs.json"));
  EXPECT_EQ(store_cert_fingerprint(dir_, "Chat.Example", upper), nullptr);
  // The fingerprint is lower-cased, but the host is kept with its case.
  EXPECT_EQ(file(), (nlohmann::json{{"Chat.Example", kFpA}}));
}

TEST_F(TrustStoreTest, AcceptStoresLowerCaseSoTheServerIsTrustedAgain) {
  std::string upper = kFpA;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(error_of([&] { accept_cert_fingerprint(dir_, "", kFpA); }), "host and fingerprint must not be empty");
  EXPECT_EQ(error_of([&] { accept_cert_fingerprint(dir_, "h", ""); }), "host and fingerprint must not be empty");
  // The added ":" makes 96 bytes, so the length test fails.
  EXPECT_EQ(error_of([&] { accept_cert_fingerprint(dir_, "h", kFpA + ":"); }),
            "fingerprint must be SHA-256 colon-hex format (e.g. aa:bb:cc:...)");
  EXPECT_EQ(accept_cert_fingerprint(dir_, "h", upper), nullptr);
  EXPECT_EQ(get_cert_fingerprint(dir_, "h"), kFpA);
  // The pin was stored lower-case, so the lower-case presented fingerprint matches.
  EXPECT_EQ(tofu_check(dir_, "h", kFpA), "trusted");
}

TEST_F(TrustStoreTest, GetReadsTheExactKeyOnly) {
  EXPECT_EQ(error_of([&] { get_cert_fingerprint(dir_, ""); }), "host must not be empty");
  EXPECT_EQ(get_cert_fingerprint(dir_, "never.seen"), nullptr);
  store_cert_fingerprint(dir_, " h", kFpA);
  EXPECT_EQ(get_cert_fingerprint(dir_, " h"), kFpA);
  // Keys are neither trimmed nor matched by another form, so "h" differs from " h".
  EXPECT_EQ(get_cert_fingerprint(dir_, "h"), nullptr);
}

TEST(SameServerKey, ComparesHostsWithoutCaseAndTheDefaultPortEitherWay) {
  struct Case {
    const char *a, *b;
    bool same;
  };
  const Case cases[] = {
      {"chat.example", "chat.example:443", true},
      {"Chat.Example:443", "chat.example", true},
      {"CHAT.example:8443", "chat.EXAMPLE:8443", true},
      {"[::1]:9601", "[::1]:9601", true},
      {"[::1]", "[::1]:443", true},
      {"[FE80::1]:9601", "[fe80::1]:9601", true},
      {"chat.example", "chat.example:8443", false},
      {"chat.example:443", "chat.example:4430", false},
      {"[::1]:9601", "::1:9601", false},
      {"chat.example", "chat.example.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_server_key(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST_F(TrustStoreTest, WebViewLookupFindsEveryStoredFormOfTheKey) {
  std::ofstream(dir_ / "certs.json") << nlohmann::json{{"Chat.Example:443", kFpA}, {"[::1]:9601", kFpB}}.dump();
  // The engine hands over lower-cased hosts with the default port dropped.
  EXPECT_EQ(lookup_fingerprint_any_form(dir_, "chat.example"), kFpA);
  EXPECT_EQ(lookup_fingerprint_any_form(dir_, "chat.example:443"), kFpA);
  EXPECT_EQ(lookup_fingerprint_any_form(dir_, "[::1]:9601"), kFpB);
  EXPECT_EQ(lookup_fingerprint_any_form(dir_, "chat.example:8443"), std::nullopt);
  // Without brackets the address differs from the stored "[::1]:9601".
  EXPECT_EQ(lookup_fingerprint_any_form(dir_, "::1:9601"), std::nullopt);
}

TEST_F(TrustStoreTest, AcceptReplacesThePinUnderEveryStoredForm) {
  std::ofstream(dir_ / "certs.json") << nlohmann::json{
      {"chat.example", kFpA},
      {"Chat.Example:443", kFpA},
      {"chat.example:8443", kFpA}}.dump();
  EXPECT_EQ(accept_cert_fingerprint(dir_, "chat.example:443", kFpB), nullptr);
  // Both stored forms are rewritten, the exact key "chat.example:443" is added, and the 8443 entry
  // keeps kFpA.
  EXPECT_EQ(file(), (nlohmann::json{{"chat.example", kFpB},
                                    {"Chat.Example:443", kFpB},
                                    {"chat.example:443", kFpB},
                                    {"chat.example:8443", kFpA}}));
  // Whichever form a connection uses, the new certificate is trusted.
  EXPECT_EQ(tofu_check(dir_, "chat.example", kFpB), "trusted");
  EXPECT_EQ(tofu_check(dir_, "chat.example:443", kFpB), "trusted");
}

}  // namespace
}  // namespace halvo::trust
