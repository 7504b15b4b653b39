/*
 * Feeds binary request frames to the row-alignment service and compares its replies byte by byte.
 * Small helpers build frames from record lists and reply rows from hexadecimal text; serve()
 * passes such input to the engine process and returns its status, output and error text. The
 * ServiceOverPipes tests call serve_row_alignment() inside the test process instead, reading from
 * a descriptor and replying into an in-memory file. There the write end has to be closed before
 * the service can see its input end, and an oversized request needs the read end closed before its
 * writer can be joined.
 */
#include "main/row_alignment_service.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/bytes.hpp"
#include "support/io_error.hpp"
#include "testing/assert_ok.hpp"
#include "testing/run_engine.hpp"
#include "xlsx_compare/alignment_engine.hpp"

namespace vemora {
namespace {

using testing::EngineRun;
using testing::run_engine;
using testing::RunOptions;

std::string u32le(uint32_t v) {
  std::string out;
  append_le32(out, v);
  return out;
}

struct Record {
  uint32_t fingerprint;
  uint8_t occupied;
};

// A frame is a 12-byte header (magic and two little-endian counts) and then five bytes per record,
// the before list ahead of the after list. Two records against one make 12 + 15 = 27 bytes. The
// occupied byte is copied unchecked, so that a test can send the value 2.
std::string frame(const std::vector<Record>& before, const std::vector<Record>& after) {
  std::string out = "VMA1" + u32le(static_cast<uint32_t>(before.size())) +
                    u32le(static_cast<uint32_t>(after.size()));
  for (const auto* list : {&before, &after}) {
    for (const Record& r : *list) {
      out += u32le(r.fingerprint);
      out += static_cast<char>(r.occupied);
    }
  }
  return out;
}

std::vector<Record> records(size_t n, uint32_t fingerprint) {
  return std::vector<Record>(n, Record{fingerprint, 1});
}

// One reply row from hexadecimal text such as "03 00 00 00 FF FF FF FF 50 0A 00".
std::string hex(std::string_view text) {
  std::string out;
  // A byte takes two digits and a separator, hence the step of three; the last byte needs no
  // separator after it.
  for (size_t i = 0; i < text.size(); i += 3)
    out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return out;
}

EngineRun serve(const std::string& input) {
  RunOptions options;
  options.stdin_data = input;
  return run_engine({}, options);
}

TEST(RowAlignmentService, AnswersFramesInOrder) {
  // Before [A, B] against after [B]: A deleted, B anchored; then a frame with no records.
  const std::string input = frame({{0xA, 1}, {0xB, 1}}, {{0xB, 1}}) + frame({}, {});
  const EngineRun r = serve(input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "VMR1" + u32le(2) + hex("00 00 00 00 FF FF FF FF 64 03 00") +
                       hex("01 00 00 00 00 00 00 00 64 01 00") + "VMR1" + u32le(0));
}

TEST(RowAlignmentService, RowLayout) {
  struct Case {
    const char* name;
    std::vector<Record> before, after;
    size_t row;
    std::string bytes;
  };
  // Repeated fingerprints do not anchor, so the edit distance deletes the fourth row.
  std::vector<Record> three_and_one = records(3, 7);
  // Three 7s and an 8 against three 7s leave index 3 over. Its deletion carries 0x50 (80) and
  // reason 0x0A, unlike the 0x64 and 0x03 of a deletion beside an anchor.
  three_and_one.push_back({8, 1});
  const Case cases[] = {
      {"deleted by edit distance", three_and_one, records(3, 7), 3,
       hex("03 00 00 00 FF FF FF FF 50 0A 00")},
      {"inserted", {}, {{5, 0}}, 0, hex("FF FF FF FF 00 00 00 00 64 02 00")},
      // 501 x 500 is past the edit-distance bound: paired by position with fallback set.
      {"positional pair", records(501, 9), records(500, 9), 0,
       hex("00 00 00 00 00 00 00 00 19 04 01")},
      {"positional remainder", records(501, 9), records(500, 9), 500,
       hex("F4 01 00 00 FF FF FF FF 19 05 01")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EngineRun r = serve(frame(c.before, c.after));
    ASSERT_EQ(r.status, 0) << r.err;
    // The longer list gives the row count in these cases: 501 against 500 makes 501 rows and a
    // reply of 8 + 11 * 501 = 5519 bytes, with row 500 starting at byte 5508.
    const size_t rows = std::max(c.before.size(), c.after.size());
    ASSERT_EQ(r.out.size(), 8 + 11 * rows);
    EXPECT_EQ(r.out.substr(0, 8), "VMR1" + u32le(static_cast<uint32_t>(rows)));
    EXPECT_EQ(r.out.substr(8 + 11 * c.row, 11), c.bytes);
  }
}

TEST(RowAlignmentService, Failures) {
  struct Case {
    std::string name;
    std::string input;
    std::string message;
    std::string out;  // replies to earlier frames
  };
  const std::string good = frame({{1, 1}}, {{1, 1}});
  const std::string good_reply = "VMR1" + u32le(1) + hex("00 00 00 00 00 00 00 00 64 01 00");
  std::vector<Case> cases;
  const std::string header = "VMA1" + u32le(1) + u32le(1);
  // The header has 12 bytes, so lengths 1 to 11 cover its possible cuts. Length 0 is left out:
  // input that ends between frames is a normal end.
  for (size_t n = 1; n < 12; ++n) {
    cases.push_back({"header of " + std::to_string(n) + " bytes", header.substr(0, n),
                     "truncated request header: failed to fill whole buffer", ""});
  }
  cases.push_back({"reply magic", "VMR1" + u32le(0) + u32le(0), "invalid request header", ""});
  cases.push_back({"text", "GET / HTTP/1.1\r\n\r\n", "invalid request header", ""});
  cases.push_back({"short payload", header + "abc",
                   "truncated request payload: failed to fill whole buffer", ""});
  // About 43 GB announced, ten bytes sent.
  cases.push_back({"huge announcement",
                   "VMA1" + u32le(0xFFFFFFFF) + u32le(0xFFFFFFFF) + "0123456789",
                   "truncated request payload: failed to fill whole buffer", ""});
  // The good frame's reply is still expected on standard output, although the process then ends
  // with status 1.
  cases.push_back({"occupied 2 after a good frame",
                   good + "VMA1" + u32le(1) + u32le(0) + u32le(1) + '\x02',
                   "occupied value must be 0 or 1", good_reply});
  cases.push_back({"occupied 2 in the after list", frame({{1, 1}}, {{1, 2}}),
                   "occupied value must be 0 or 1", ""});
  cases.push_back({"trailing bytes after a good frame", good + "VM",
                   "truncated request header: failed to fill whole buffer", good_reply});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EngineRun r = serve(c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vemora-engine: " + c.message + "\n");
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(RowAlignmentService, ReplyWriteFailure) {
  RunOptions options;
  options.stdin_data = frame({{1, 1}}, {{1, 1}});
  // The failed write has to come back as an error with status 1; death by SIGPIPE would show
  // another status and no message.
  options.close_stdout = true;
  const EngineRun r = run_engine({}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vemora-engine: response write failed: " + io_error_message(EPIPE) + "\n");
}

// A frame of several megabytes crosses the read chunks and gives the same rows as the
// alignment engine.
TEST(RowAlignmentService, LargeFrameMatchesTheEngine) {
  std::vector<Record> before, after;
  FingerprintList b, a;
  for (uint32_t i = 0; i < 400000; ++i) {
    // An odd multiplier modulo 2^32 maps different i to different values, so the before
    // fingerprints do not repeat. After gains 400 records and loses 400, so both lists hold 400000
    // and the payload is 800000 * 5 = 4,000,000 bytes.
    const uint32_t fp = i * 2654435761u;
    before.push_back({fp, static_cast<uint8_t>(i % 9 != 0)});
    if (i % 1000 == 17) after.push_back({~fp, 1});
    if (i % 1000 != 500) after.push_back(before.back());
  }
  for (const auto& [records, list] : {std::pair{&before, &b}, std::pair{&after, &a}}) {
    for (const Record& r : *records) {
      list->fingerprints.push_back(r.fingerprint);
      list->occupied.push_back(r.occupied);
    }
  }
  const Alignment rows = align_rows(b, a);
  std::string expected = "VMR1" + u32le(static_cast<uint32_t>(rows.size()));
  for (const AlignmentRow& row : rows) {
    expected += u32le(row.before.value_or(0xFFFFFFFF)) + u32le(row.after.value_or(0xFFFFFFFF));
    expected += static_cast<char>(row.confidence);
    expected += static_cast<char>(row.reason);
    expected += static_cast<char>(row.fallback);
  }
  const EngineRun r = serve(frame(before, after));
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared inside EXPECT_TRUE so that a mismatch prints a size, not two strings of megabytes.
  EXPECT_TRUE(r.out == expected) << "reply of " << r.out.size() << " bytes differs";
}

// In-process runs over pipes, for the read paths the process cannot be made to take.
class ServiceOverPipes : public ::testing::Test {
 protected:
  void SetUp() override {
    // OversizedPayload writes into a pipe whose reader has gone. With SIGPIPE ignored that write
    // returns an error and the loop ends; the default action would kill the test process.
    previous_ = std::signal(SIGPIPE, SIG_IGN);
    output_ = memfd_create("reply", 0);
    ASSERT_GE(output_, 0);
  }
  void TearDown() override {
    close(output_);
    std::signal(SIGPIPE, previous_);
  }
  std::string output() {
    // Seeking to the end gives the size, and pread then reads from offset 0 without moving the
    // file offset.
    std::string out(static_cast<size_t>(lseek(output_, 0, SEEK_END)), '\0');
    if (!out.empty()) {
      EXPECT_EQ(pread(output_, out.data(), out.size(), 0), ssize_t(out.size()));
    }
    return out;
  }
  int output_ = -1;
  void (*previous_)(int) = SIG_DFL;
};

TEST_F(ServiceOverPipes, ReadsFramesArrivingByteByByte) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string input = frame({{0xA, 1}, {0xB, 1}}, {{0xB, 1}}) + frame({{3, 0}}, {});
  std::thread writer([&] {
    // The 44 bytes go out one per write, so a read can end inside the magic, a count or a record.
    for (char c : input) {
      if (write(fds[1], &c, 1) != 1) break;
    }
    close(fds[1]);
  });
  const Status status = serve_row_alignment(fds[0], output_);
  writer.join();
  close(fds[0]);
  ASSERT_OK(status);
  EXPECT_EQ(output(), "VMR1" + u32le(2) + hex("00 00 00 00 FF FF FF FF 64 03 00") +
                          hex("01 00 00 00 00 00 00 00 64 01 00") + "VMR1" + u32le(1) +
                          hex("00 00 00 00 FF FF FF FF 64 03 00"));
}

TEST_F(ServiceOverPipes, ReadFailureOfTheFirstHeaderBytes) {
  const int directory = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  const Status status = serve_row_alignment(directory, output_);
  close(directory);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "request read failed: " + io_error_message(EISDIR));
  EXPECT_EQ(output(), "");
}

// A payload past the accepted size fails once more than that has arrived, not before.
TEST_F(ServiceOverPipes, OversizedPayload) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    // 4294967295 records of five bytes are the 21474836475 bytes that the error names.
    const std::string header = "VMA1" + u32le(0xFFFFFFFF) + u32le(0);
    bool ok = write(fds[1], header.data(), header.size()) == ssize_t(header.size());
    const std::vector<char> zeros(1 << 20);
    while (ok) ok = write(fds[1], zeros.data(), zeros.size()) > 0;  // until the reader leaves
    close(fds[1]);
  });
  const Status status = serve_row_alignment(fds[0], output_);
  // The read end is closed before the join. The writer may be blocked on a full pipe, and only the
  // loss of its reader ends its loop; joining first could wait forever.
  close(fds[0]);
  writer.join();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "request payload is too large: 21474836475 bytes");
}

TEST_F(ServiceOverPipes, EmptyInputEndsCleanly) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  const Status status = serve_row_alignment(fds[0], output_);
  close(fds[0]);
  EXPECT_OK(status);
  EXPECT_EQ(output(), "");
}

}  // namespace
}  // namespace vemora
