/*
 * Checks the grant record, the decision rule and the handler against real files in temporary
 * folders. The fixture gives each test a fresh folder, helpers to write or read the store file
 * raw, and a way to catch a command's error text. The handler tests swap the native question for a
 * recorder, so answers can be given later in the test and their order checked.
 */
#include "mic_permission/mic_permission.h"

#include "frame/command_error.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace halvo::mic_permission {
namespace {

namespace fs = std::filesystem;
using frame::MediaKind;
using frame::MediaPermissionRequest;

class MicPermissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/halvo-mic-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& text) { std::ofstream(dir_ / kStoreFile, std::ios::binary) << text; }
  std::string raw() {
    std::ifstream in(dir_ / kStoreFile, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Returns the CommandError text, or "<no error>" when f returns normally; any other exception
  // passes through and fails the test.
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

struct FileCase {
  const char* content;  // nullptr: no file
  bool granted;
};

// Every file content other than a boolean true, including invalid JSON and a top-level array, must
// read as not granted.
TEST(MicPermissionStore, OnlyTheBooleanTrueReadsAsGranted) {
  const std::vector<FileCase> cases = {
      {nullptr, false},
      {"{}", false},
      {R"({"granted": true})", true},
      {R"({"granted": false})", false},
      {R"({"granted": "yes"})", false},
      {R"({"granted": 1})", false},
      {R"({"granted": null})", false},
      {R"({"other": true})", false},
      {"[true]", false},
      {"{oops", false},
  };
  for (const auto& c : cases) {
    // A folder per case: the store of a path is opened once per run.
    char tmpl[] = "/tmp/halvo-mic-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path dir = tmpl;
    if (c.content) std::ofstream(dir / kStoreFile) << c.content;
    EXPECT_EQ(read_granted(dir), c.granted) << (c.content ? c.content : "<no file>");
    // The command returns the same flag as a JSON boolean.
    EXPECT_EQ(get_microphone_permission_granted(dir), c.granted);
    fs::remove_all(dir);
  }
}

TEST_F(MicPermissionTest, GrantAndReportWriteTrueAndKeepOtherKeys) {
  write(R"({"granted": "yes", "note": 1})");
  EXPECT_FALSE(read_granted(dir_));
  // Both calls return JSON null; a second report over an existing record does not fail.
  EXPECT_EQ(report_microphone_access_granted(dir_), nullptr);
  EXPECT_EQ(report_microphone_access_granted(dir_), nullptr);
  EXPECT_EQ(grant_microphone_permission(dir_), nullptr);
  auto file = nlohmann::json::parse(raw());
  // The string "yes" was replaced by true while "note" survived, so the write touches only its own
  // key.
  EXPECT_EQ(file, (nlohmann::json{{"granted", true}, {"note", 1}}));
  EXPECT_TRUE(read_granted(dir_));
}

TEST_F(MicPermissionTest, AStoreThatCannotBeOpenedFailsTheGrantAndStaysAsItIs) {
  write("{oops");
  EXPECT_TRUE(error_of([&] {
                grant_microphone_permission(dir_);
              }).starts_with("failed to open mic permission store: mic_permission.json is not valid JSON"));
  EXPECT_TRUE(
      error_of([&] { report_microphone_access_granted(dir_); }).starts_with("failed to open mic permission store: "));
  // The failed open leaves the invalid file byte for byte as it was.
  EXPECT_EQ(raw(), "{oops");
  EXPECT_FALSE(read_granted(dir_));
}

TEST_F(MicPermissionTest, AFailedSaveIsReported) {
  EXPECT_FALSE(read_granted(dir_));         // opens the store
  fs::create_directory(dir_ / kStoreFile);  // the rename cannot replace a folder
  // The open step succeeds here, so the error carries the persist prefix rather than the open
  // prefix.
  EXPECT_TRUE(error_of([&] { grant_microphone_permission(dir_); }).starts_with("failed to persist mic permission: "));
}

TEST(MicPermissionDecision, RefusesForeignDocumentsAndAsksWithoutAGrant) {
  struct Case {
    MediaKind kind;
    bool app_document;
    bool granted;
    Decision expected;
  };
  const std::vector<Case> cases = {
      {MediaKind::microphone, true, true, Decision::allow},
      {MediaKind::camera, true, true, Decision::allow},
      {MediaKind::microphone_and_camera, true, true, Decision::allow},
      {MediaKind::microphone, true, false, Decision::ask},
      {MediaKind::camera, true, false, Decision::ask},
      {MediaKind::microphone, false, true, Decision::refuse},
      {MediaKind::microphone_and_camera, false, false, Decision::refuse},
  };
  for (const auto& c : cases) {
    // The origin is the same in every case: only app_document and the grant steer the decision,
    // whatever the media kind.
    EXPECT_EQ(decide({c.kind, "app://localhost", c.app_document}, c.granted), c.expected)
        << static_cast<int>(c.kind) << " " << c.app_document << " " << c.granted;
  }
}

// The handler with a question that records what it was asked and answers
// as told.
struct Asked {
  // Keeping each answer callback lets the test answer a question after the handler has returned,
  // as the native question does.
  std::vector<MediaPermissionRequest> requests;
  std::vector<frame::MediaPermissionAnswer> answers;
};

TEST_F(MicPermissionTest, HandlerAnswersFromTheRecordAndAsksOtherwise) {
  Asked asked;
  MicPermissionHandler handler(dir_, [&](const MediaPermissionRequest& r, frame::MediaPermissionAnswer a) {
    asked.requests.push_back(r);
    asked.answers.push_back(std::move(a));
  });
  std::vector<bool> answers;
  auto record = [&](bool allow) { answers.push_back(allow); };

  // No record: the user is asked, and the answer is only for this request.
  handler({MediaKind::microphone, "app://localhost", true}, record);
  ASSERT_EQ(asked.requests.size(), 1u);
  // The handler itself gave no answer: the choice arrives only when the stored callback is called.
  EXPECT_TRUE(answers.empty());
  asked.answers[0](false);
  EXPECT_EQ(answers, std::vector<bool>{false});
  handler({MediaKind::microphone, "app://localhost", true}, record);
  ASSERT_EQ(asked.requests.size(), 2u);
  asked.answers[1](true);
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));
  EXPECT_FALSE(fs::exists(dir_ / kStoreFile));  // an answer to the question is never stored

  // A foreign document is refused without a question, granted or not.
  handler({MediaKind::microphone, "http://127.0.0.1:9", false}, record);
  EXPECT_EQ(answers.back(), false);
  EXPECT_EQ(asked.requests.size(), 2u);

  // Once granted, microphone and camera are allowed at once; a foreign
  // document still is not.
  grant_microphone_permission(dir_);
  handler({MediaKind::camera, "app://localhost", true}, record);
  handler({MediaKind::microphone, "app://localhost", true}, record);
  handler({MediaKind::microphone_and_camera, "http://127.0.0.1:9", false}, record);
  // Traced: false and true come from the two questions, then false for the first foreign request,
  // true for camera, true for microphone and false for the second foreign request.
  EXPECT_EQ(answers, (std::vector<bool>{false, true, false, true, true, false}));
  EXPECT_EQ(asked.requests.size(), 2u);
}

TEST_F(MicPermissionTest, AnUnreadableRecordAsksTheUser) {
  write(R"({"granted": "yes"})");
  int asked = 0;
  MicPermissionHandler handler(dir_, [&](const MediaPermissionRequest&, frame::MediaPermissionAnswer) { ++asked; });
  // The asker never calls its answer, so this callback runs only if the handler answers on its
  // own, which would fail the test.
  handler({MediaKind::microphone, "app://localhost", true}, [](bool) { FAIL() << "answered without asking"; });
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace halvo::mic_permission
