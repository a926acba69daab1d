/*
 * Runs open in a death-test child whose ALSA configuration names only an unreachable server, and
 * turns the outcome into an exit status and a bracketed message on stderr.
 */
#include "tests/support/no_audio_device.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.hpp"
#include "velkor/errors.hpp"

namespace velkor::test {

void expect_config_error_without_audio_device(const std::function<void()>& open,
                                              const std::string& message_regex) {
  // This style starts the test binary afresh for the child instead of only forking, so ALSA has
  // not yet read any configuration there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TempDir empty;
  const std::string conf = empty.file("asound.conf");
  std::ofstream(conf) << "pcm.broken { type pulse server \"unix:/nonexistent\" }\n";
  // std::exit skips the destructors of this scope.
  const auto leave = [&empty](int code) {
    std::filesystem::remove_all(empty.path());
    std::exit(code);
  };
  // Status 3 comes only from a ConfigError; if open returns normally the child exits with 0 and
  // the expectation fails.
  EXPECT_EXIT(
      {
        ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
        try {
          open();
        } catch (const ConfigError& e) {
          std::fprintf(stderr, "[%s]", e.what());
          leave(3);
        }
        leave(0);
      },
      ::testing::ExitedWithCode(3), "\\[" + message_regex + "\\]");
}

}  // namespace velkor::test
