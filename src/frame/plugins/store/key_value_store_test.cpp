/*
 * Exercises KeyValueStore against a fresh temporary folder for each test. The tests cover the
 * empty start, two openings sharing one store, refusal of bad content and bad names, atomic saves
 * and their failure, and concurrent writers. Each test reads the file back directly to see what
 * save actually wrote.
 */
#include "frame/plugins/store/key_value_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace halvo::frame::plugins {
namespace {

namespace fs = std::filesystem;

class KeyValueStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so dir_ takes the name of the folder it created.
    char tmpl[] = "/tmp/halvo-kv-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  // Counts what sits in the folder, to show that no temporary file is left beside a store.
  size_t entries() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++n;
    return n;
  }

  fs::path dir_;
};

TEST_F(KeyValueStoreTest, MissingFileIsEmptyAndNotCreatedUntilSaved) {
  // The data folder "sub" does not exist yet, and opening still gives an empty store.
  auto store = KeyValueStore::open(dir_ / "sub", "a.json");
  EXPECT_TRUE(store->keys().empty());
  EXPECT_FALSE(store->get("x").has_value());
  EXPECT_FALSE(fs::exists(dir_ / "sub" / "a.json"));
  store->set("x", 1);
  store->set("b", "two");
  store->save();
  EXPECT_EQ(nlohmann::json::parse(read("sub/a.json")), (nlohmann::json{{"x", 1}, {"b", "two"}}));
  EXPECT_EQ(store->keys(), (std::vector<std::string>{"b", "x"}));
  EXPECT_TRUE(store->remove("x"));
  EXPECT_FALSE(store->remove("x"));
}

TEST_F(KeyValueStoreTest, SecondOpenSharesTheInMemoryCopy) {
  write("s.json", R"({"k":"on disk"})");
  auto a = KeyValueStore::open(dir_, "s.json");
  // A different spelling of the same folder, which open normalizes to the same path.
  auto b = KeyValueStore::open(dir_ / "." / "", "s.json");
  EXPECT_EQ(a.get(), b.get());
  a->set("k", "in memory");
  EXPECT_EQ(b->get("k"), nlohmann::json("in memory"));
  // Not on disk until saved.
  EXPECT_EQ(nlohmann::json::parse(read("s.json"))["k"], "on disk");
}

TEST_F(KeyValueStoreTest, UnreadableContentIsRefusedAndLeftUntouched) {
  // Each case is either JSON that is not an object or no JSON at all, including an empty file.
  const std::pair<const char*, const char*> cases[] = {
      {"broken.json", "{not json"},
      {"array.json", "[1,2]"},
      {"string.json", "\"text\""},
      {"empty.json", ""},
  };
  for (const auto& [name, text] : cases) {
    write(name, text);
    try {
      KeyValueStore::open(dir_, name);
      ADD_FAILURE() << name << " was accepted";
    } catch (const KeyValueStoreError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
    EXPECT_EQ(read(name), text) << name;
  }
}

TEST_F(KeyValueStoreTest, NamesOutsideTheFolderAreRefused) {
  // The empty name is refused as well as absolute names and names that climb out of the folder.
  for (const char* name : {"../x.json", "/etc/passwd", "", "a/../../b.json"}) {
    EXPECT_THROW(KeyValueStore::open(dir_, name), KeyValueStoreError) << name;
  }
}

TEST_F(KeyValueStoreTest, SaveReplacesAtomicallyAndLeavesNoTemporaryFiles) {
  write("t.json", R"({"old":true})");
  auto store = KeyValueStore::open(dir_, "t.json");
  store->set("new", true);
  store->save();
  EXPECT_EQ(nlohmann::json::parse(read("t.json")), (nlohmann::json{{"old", true}, {"new", true}}));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(KeyValueStoreTest, FailedSaveReportsAndLeavesWhatWasThere) {
  auto store = KeyValueStore::open(dir_, "f.json");
  store->set("v", 2);
  // Something the rename cannot replace sits where the file goes.
  fs::create_directory(dir_ / "f.json");
  write("f.json/keep", "kept");
  // The rename cannot replace a non-empty directory, so save throws, and the value stays in
  // memory.
  EXPECT_THROW(store->save(), KeyValueStoreError);
  EXPECT_EQ(read("f.json/keep"), "kept");
  EXPECT_EQ(entries(), 1u);  // no temporary file left behind
  EXPECT_EQ(store->get("v"), nlohmann::json(2));
}

TEST_F(KeyValueStoreTest, ConcurrentWritersLoseNothing) {
  auto store = KeyValueStore::open(dir_, "c.json");
  std::vector<std::thread> threads;
  // Four threads write 50 distinct keys each and save every tenth write; the final save must hold
  // all 200 keys.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        store->set("k" + std::to_string(t) + "_" + std::to_string(i), i);
        if (i % 10 == 0) store->save();
      }
    });
  }
  for (auto& t : threads) t.join();
  store->save();
  EXPECT_EQ(nlohmann::json::parse(read("c.json")).size(), 200u);
}

}  // namespace
}  // namespace halvo::frame::plugins
