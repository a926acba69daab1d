/*
 * Exercises the process-wide log: which levels pass, the exact layout of a line, switching between
 * files, a callback in place of a file, and writing from several threads. The log is static state,
 * so each fixture test configures it first and the fixture silences it afterwards. log_message
 * tests the level and formats its parts, while Logger::write takes finished text and does not test
 * the level. Files are read back while the log still holds them open, so an entry must have
 * reached the file when the call returns.
 */
#include "velkor/log/logger.hpp"

#include <gtest/gtest.h>
#include <regex.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/wav_fixtures.hpp"

namespace velkor {
namespace {

using velkor::test::read_bytes;
using velkor::test::TempDir;
using velkor::test::write_bytes;

// Date and time with milliseconds, a blank, the label, a blank, the logger name, ": ".
const std::string kStamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3}";

// Whole-text match of a POSIX extended regular expression; groups[i] receives group i + 1.
bool full_match(const std::string& text, const std::string& pattern,
                std::vector<std::string>* groups = nullptr) {
  regex_t re;
  // Without REG_NEWLINE the anchors match only at the two ends of the text and a line feed is an
  // ordinary character, so one pattern can cover several lines. A pattern with a top-level | needs
  // its own parentheses, since the anchors bind tighter.
  if (regcomp(&re, ("^" + pattern + "$").c_str(), REG_EXTENDED) != 0) {
    ADD_FAILURE() << "bad pattern " << pattern;
    return false;
  }
  std::vector<regmatch_t> m(re.re_nsub + 1);
  const bool ok = regexec(&re, text.c_str(), m.size(), m.data(), 0) == 0;
  if (ok && groups) {
    groups->clear();
    for (std::size_t i = 1; i < m.size(); ++i) {
      // Every group in the pattern must take part in the match: an unused one has offsets of -1,
      // which substr would answer with an exception.
      groups->push_back(text.substr(m[i].rm_so, m[i].rm_eo - m[i].rm_so));
    }
  }
  regfree(&re);
  return ok;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  // A final line feed gives no extra empty entry and a file that cannot be opened gives an empty
  // list.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The local wall-clock time to the second, formatted as in the log.
// Read from the clock the logger stamps with: time() reads a coarser clock that can still
// show the last second for a few milliseconds after system_clock has moved on.
std::string local_now() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  // Fixed width with the largest unit first, so comparing two such strings as text compares their
  // times.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

// True while some descriptor of this process refers to path.
bool open_in_this_process(const std::string& path) {
  // The links under /proc/self/fd hold resolved absolute paths, so path is resolved too before
  // comparing. canonical throws if the file does not exist.
  const std::filesystem::path target = std::filesystem::canonical(path);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::filesystem::path link = std::filesystem::read_symlink(fd.path(), ec);
    if (!ec && link == target) return true;
  }
  return false;
}

// TearDown runs before dir is destroyed, so the log is off while its directory still exists. It
// also keeps a sink that captured a test's locals from being called by a later test.
class LoggerTest : public ::testing::Test {
 protected:
  void TearDown() override { Logger::silence(); }
  TempDir dir;
};

TEST(LoggerUnconfigured, IsOffForEveryLevelAndWritesNothing) {
  // Run in a freshly started copy of this program, where nothing has configured the log.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit status: 0 only if no level was enabled. The pattern "^$" is
  // matched against its standard error, so stray output there fails the test as well.
  EXPECT_EXIT(
      {
        bool any = false;
        for (int level : {0, 10, 20, 30, 40, 50}) any = any || Logger::enabled(LogLevel(level));
        Logger::write(LogLevel::Error, "velkor.cli", "nowhere to go");
        log_message("velkor.cli", LogLevel::Error, "nor ", 2);
        std::exit(any ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST_F(LoggerTest, WritesOneTimestampedLinePerEntryAndAppends) {
  const std::string path = dir.file("modem.log");
  write_bytes(path, "kept from before\n");
  Logger::configure_file(path, LogLevel::Info);
  const std::string before = local_now();
  Logger::write(LogLevel::Warning, "velkor.ptt", "rig did not answer");
  // The line feed inside the message is written as it is, so this one entry takes up two lines of
  // the file.
  Logger::write(LogLevel::Error, "velkor.decode", "two\nlines");
  const std::string after = local_now();

  const std::string text = read_bytes(path);
  std::vector<std::string> stamps;
  ASSERT_TRUE(full_match(text,
                         "kept from before\n(" + kStamp +
                             ") WARNING velkor\\.ptt: rig did not answer\n(" + kStamp +
                             ") ERROR velkor\\.decode: two\nlines\n",
                         &stamps))
      << text;
  // Local time, between the clock readings around the writes.
  for (const std::string& stamp : stamps) {
    // The first 19 characters are the date (10), a blank and the time (8); the milliseconds are
    // dropped because local_now has none.
    const std::string seconds = stamp.substr(0, 19);
    EXPECT_LE(before, seconds);
    EXPECT_GE(after, seconds);
  }
}

TEST_F(LoggerTest, LevelGatesWhatIsWritten) {
  // The threshold is inclusive and compared as a number: at Info, 19 is held back while 20 and the
  // in-between 25 pass.
  const struct {
    LogLevel configured;
    int level;
    bool written;
  } cases[] = {
      {LogLevel::Info, 10, false}, {LogLevel::Info, 19, false},    {LogLevel::Info, 20, true},
      {LogLevel::Info, 25, true},  {LogLevel::Info, 30, true},     {LogLevel::Info, 40, true},
      {LogLevel::Debug, 10, true}, {LogLevel::Warning, 20, false}, {LogLevel::Error, 30, false},
      {LogLevel::Error, 40, true},
  };
  const std::string path = dir.file("gated.log");
  // Every case reopens the same file and appends, so the count runs on: 0 after the first two
  // cases, 1 after the third, 6 at the end.
  std::size_t lines = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("configured " + std::to_string(static_cast<int>(c.configured)) + ", level " +
                 std::to_string(c.level));
    Logger::configure_file(path, c.configured);
    EXPECT_EQ(Logger::enabled(LogLevel(c.level)), c.written);
    log_message("velkor.streaming", LogLevel(c.level), "level ", c.level);
    if (c.written) ++lines;
    EXPECT_EQ(lines_of(path).size(), lines);
  }
}

TEST_F(LoggerTest, LabelsEveryLevel) {
  // Values without a label of their own (0, 25, 50) are written as INFO. The 0 lies below the
  // configured Debug level and still has to give a line.
  const std::tuple<int, const char*> cases[] = {
      {10, "DEBUG"}, {20, "INFO"}, {25, "INFO"}, {30, "WARNING"},
      {40, "ERROR"}, {0, "INFO"},  {50, "INFO"},
  };
  const std::string path = dir.file("labels.log");
  Logger::configure_file(path, LogLevel::Debug);
  for (const auto& [level, label] : cases) Logger::write(LogLevel(level), "velkor.audio", "x");
  const std::vector<std::string> lines = lines_of(path);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& [level, label] = cases[i];
    EXPECT_TRUE(full_match(lines[i], kStamp + " " + label + " velkor\\.audio: x"))
        << "level " << level << ": " << lines[i];
  }
}

TEST_F(LoggerTest, ReconfiguringMovesLaterLinesToTheNewFileAndClosesTheOld) {
  const std::string first = dir.file("first.log");
  const std::string second = dir.file("second.log");
  Logger::configure_file(first, LogLevel::Info);
  Logger::write(LogLevel::Info, "velkor.cli", "one");
  // Shows that the helper can see the open log, which gives the EXPECT_FALSE at the end its
  // meaning.
  EXPECT_TRUE(open_in_this_process(first));
  Logger::configure_file(second, LogLevel::Info);
  Logger::write(LogLevel::Info, "velkor.cli", "two");

  const std::vector<std::string> a = lines_of(first);
  const std::vector<std::string> b = lines_of(second);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_TRUE(full_match(a[0], kStamp + " INFO velkor\\.cli: one"));
  EXPECT_TRUE(full_match(b[0], kStamp + " INFO velkor\\.cli: two"));
  EXPECT_FALSE(open_in_this_process(first));
}

TEST_F(LoggerTest, PathInAMissingDirectoryLeavesTheLogOff) {
  const std::string good = dir.file("good.log");
  const std::string missing_dir = dir.file("missing");
  Logger::configure_file(good, LogLevel::Debug);
  Logger::write(LogLevel::Info, "velkor.cli", "before");

  // The old file is given up even though the new one cannot be opened. The call neither throws nor
  // creates the missing directories; the log is simply off.
  Logger::configure_file(missing_dir + "/sub/modem.log", LogLevel::Debug);
  for (int level : {10, 20, 30, 40}) EXPECT_FALSE(Logger::enabled(LogLevel(level)));
  Logger::write(LogLevel::Error, "velkor.cli", "lost");
  log_message("velkor.cli", LogLevel::Error, "lost too");

  EXPECT_FALSE(std::filesystem::exists(missing_dir));
  EXPECT_EQ(lines_of(good).size(), 1u);  // the previous file is no longer written
  EXPECT_FALSE(open_in_this_process(good));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);

  // A later good configuration turns it on again.
  Logger::configure_file(good, LogLevel::Debug);
  EXPECT_TRUE(Logger::enabled(LogLevel::Debug));
}

TEST_F(LoggerTest, SinkReceivesEntriesInPlaceOfTheFile) {
  const std::string path = dir.file("before_sink.log");
  Logger::configure_file(path, LogLevel::Info);

  // An empty sink also replaces the file, but leaves every level disabled.
  Logger::configure_sink(LogSink{}, LogLevel::Debug);
  for (int level : {10, 20, 30, 40}) EXPECT_FALSE(Logger::enabled(LogLevel(level)));
  Logger::write(LogLevel::Error, "velkor.cli", "lost");

  std::vector<std::tuple<int, std::string, std::string>> got;
  Logger::configure_sink(
      [&got](LogLevel level, const std::string& name, const std::string& message) {
        got.emplace_back(static_cast<int>(level), name, message);
      },
      LogLevel::Warning);
  EXPECT_FALSE(Logger::enabled(LogLevel::Info));
  EXPECT_TRUE(Logger::enabled(LogLevel::Warning));
  log_message("velkor.audio", LogLevel::Warning, "device ", 3, " gone");
  log_message("velkor.audio", LogLevel::Info, "skipped");
  // Level 25 is below the configured Warning (30) and still reaches the sink, because the level
  // test belongs to the caller here. The sink gets the bare message, with no stamp, label or added
  // line feed.
  Logger::write(LogLevel(25), "velkor.ptt", "as is\n");

  const std::vector<std::tuple<int, std::string, std::string>> want = {
      {30, "velkor.audio", "device 3 gone"}, {25, "velkor.ptt", "as is\n"}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(read_bytes(path), "");
  EXPECT_FALSE(open_in_this_process(path));

  Logger::silence();
  EXPECT_FALSE(Logger::enabled(LogLevel::Error));
  Logger::write(LogLevel::Error, "velkor.audio", "after silence");
  EXPECT_EQ(got.size(), 2u);
}

// Counts how often it is formatted.
struct Counted {
  // A pointer, so that formatting a const Counted, or a copy of one, still reaches the test's
  // counter.
  int* count;
};
std::ostream& operator<<(std::ostream& out, const Counted& c) {
  ++*c.count;
  return out << "counted";
}

TEST_F(LoggerTest, LogMessageStreamsPartsWithDefaultFormatting) {
  std::vector<std::string> got;
  Logger::configure_sink(
      [&got](LogLevel, const std::string&, const std::string& message) { got.push_back(message); },
      LogLevel::Info);
  const char* c_string = " Hz";
  // Default stream formatting keeps six significant digits: 1234567.0 becomes 1.23457e+06 and 1.0
  // / 3.0 becomes 0.333333.
  log_message("velkor.decode", LogLevel::Info, 0.1);
  log_message("velkor.decode", LogLevel::Info, 1234567.0);
  log_message("velkor.decode", LogLevel::Info, "offset ", -12.25, c_string, ", block ",
              std::size_t{3}, " of ", 7, std::string(", snr "), 1.0 / 3.0);
  int formatted = 0;
  log_message("velkor.decode", LogLevel::Debug, Counted{&formatted});
  EXPECT_EQ(formatted, 0);  // a disabled level formats nothing
  log_message("velkor.decode", LogLevel::Info, Counted{&formatted});
  EXPECT_EQ(formatted, 1);

  const std::vector<std::string> want = {"0.1", "1.23457e+06",
                                         "offset -12.25 Hz, block 3 of 7, snr 0.333333", "counted"};
  EXPECT_EQ(got, want);
}

TEST_F(LoggerTest, LinesFromSeveralThreadsNeverInterleave) {
  const std::string path = dir.file("threads.log");
  Logger::configure_file(path, LogLevel::Info);
  constexpr int kThreads = 4;
  constexpr int kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        log_message("velkor.streaming", LogLevel::Info, "thread ", t, " line ", i,
                    " with a tail long enough to need several writes of the stream buffer");
      }
    });
  }
  for (std::thread& th : threads) th.join();

  const std::string line = kStamp +
                           " INFO velkor\\.streaming: thread ([0-9]) line ([0-9]+) with a tail "
                           "long enough to need several writes of the stream buffer";
  // next[t] is the line number expected next from thread t. With the total of 4 * 400 = 1600
  // checked first, counting up without a gap means that no line was lost, doubled or reordered;
  // the order between threads is left open.
  int next[kThreads] = {};
  const std::vector<std::string> lines = lines_of(path);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const std::string& l : lines) {
    std::vector<std::string> m;
    ASSERT_TRUE(full_match(l, line, &m)) << l;
    const int t = std::stoi(m[0]);
    EXPECT_EQ(std::stoi(m[1]), next[t]++);  // each thread's lines in its own order
  }
}

}  // namespace
}  // namespace velkor
