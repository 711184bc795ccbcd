// Compilations on several threads at once: the first use of the language
// registry, the shared decoded grammars and a language registered again
// while other threads compile with it. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "ParserTestSupport.h"

namespace {

using namespace parsertest;

struct TSample {
  std::string Language;
  std::string Source;
};

const std::vector<TSample> kSamples = {
    {"PascalScript", "var i: Integer;\r\nbegin for i := 1 to 3 do x := x + i end."},
    {"C++Script", "int i;\r\n{ for (i = 1; i <= 3; i++) x += i; }"},
    {"BasicScript", "For i = 1 To 3\r\n  x = x + i\r\nNext\r\n"},
    {"JScript", "for (var i = 1; i <= 3; i++) x += i;"},
};

TEST(ParserThreads, ConcurrentCompilationsShareTheRegistry) {
  constexpr int kThreads = 8;
  std::latch start(kThreads + 1);
  std::vector<std::vector<std::string>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < 5; ++round) {
        for (const TSample& sample : kSamples) {
          const TParseResult r = Parse(sample.Language, sample.Source, true);
          results[static_cast<size_t>(t)].push_back(r.Ok ? r.IL : "error: " + r.Msg);
        }
        if (t % 2 == 0) {
          // Registering anew while others compile with the old grammar.
          MiniGrammar("Mini.Threads", round % 2 == 0 ? "<program><ident add=\"a\"/></program>"
                                                     : "<program><ident add=\"b\"/></program>");
        } else {
          // Before the first registration the language is simply unknown.
          try {
            const TParseResult r = Parse("Mini.Threads", "x", true);
            EXPECT_TRUE(r.IL == "<program><a text=\"x\" pos=\"1:2\"/><types/></program>" ||
                        r.IL == "<program><b text=\"x\" pos=\"1:2\"/><types/></program>")
                << r.IL << r.Msg;
          } catch (const EfsLanguageNotFound&) {
          }
        }
      }
    });
  }
  start.arrive_and_wait();
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(results[static_cast<size_t>(t)].size(), 5 * kSamples.size());
    EXPECT_EQ(results[static_cast<size_t>(t)], results[0]) << "thread " << t;
  }
  for (const std::string& il : results[0]) EXPECT_TRUE(il.starts_with("<program>")) << il;
}

}  // namespace
