// Every limit of the online services' transfers, in one place: how long
// each may take and how much it may bring. Each transfer has an overall
// deadline besides its other limits, so that a server that sends a byte now
// and then (which keeps any "no byte for so long" rule quiet) still cannot
// keep a transfer, or the job waiting for it, alive past it.
//
//   transfer                  connect   no byte for   whole transfer
//   text fetch (version page,    -          -         10 s an attempt, 3 attempts
//     promotion service)
//   promotion picture          15 s        30 s       120 s
//   bug report upload          15 s       120 s       120 s + 1 s for each 32 KiB sent
//   anything else               -           -         kTransferCeilingMs
//
// The upload's deadline grows with what it sends, so that a 42 MiB report
// (the log and four dumps at their limits) still goes through a link of
// 256 kbit/s: 120 s + 1,344 s.
//
//   transfer                  body at most          redirects followed
//   text fetch                 1 MiB an attempt      5
//   promotion picture         10 MiB                 5
//   bug report upload         the reply: 64 KiB kept, the rest read and dropped
//
// A larger body ends the transfer as failed (the upload's reply is the
// exception: nothing uses it).
//
// The header lines of every transfer, those of each redirect and the
// trailer lines after a chunked body included, may take 64 KiB together;
// more ends the transfer as failed as a body past its limit does (libcurl
// bounds one header line but neither their number nor a chunked body's
// trailers). What the upload sends is bounded by the
// report's own limits (online/bug_report.cpp).
#pragma once

#include <cstddef>

namespace online {

// Text fetches (HttpGetText): one attempt, connecting included.
inline constexpr long kTextAttemptMs = 10000;
inline constexpr int kTextAttempts = 3;
inline constexpr size_t kTextMaxBodyBytes = size_t{1} << 20;
inline constexpr int kTextMaxRedirects = 5;

// The promotion's picture download.
inline constexpr long kPictureConnectMs = 15000;
inline constexpr long kPictureStallMs = 30000;
inline constexpr long kPictureDeadlineMs = 120000;
// A picture larger than this is not one the promotion dialog would show.
inline constexpr size_t kPictureMaxBytes = size_t{10} << 20;
inline constexpr int kPictureMaxRedirects = 5;

// The bug report's upload.
inline constexpr long kUploadConnectMs = 15000;
inline constexpr long kUploadStallMs = 120000;
inline constexpr long kUploadDeadlineBaseMs = 120000;
inline constexpr size_t kUploadSlowestBytesPerSecond = 32 * 1024;
// The server's answer is not used; this much of it is kept for whoever looks.
inline constexpr size_t kUploadReplyKeptBytes = 64 * 1024;

// The upload's deadline for a body of `bytes`.
constexpr long UploadDeadlineMs(size_t bytes) {
  return kUploadDeadlineBaseMs + static_cast<long>(bytes / kUploadSlowestBytesPerSecond * 1000);
}

// Header and trailer lines of one transfer, redirects included.
inline constexpr size_t kHeaderMaxBytes = 64 * 1024;

// No transfer lasts longer than this, whatever its own limits say (the
// upload's deadline at its largest body stays below it).
inline constexpr long kTransferCeilingMs = 30 * 60 * 1000;

static_assert(UploadDeadlineMs(size_t{42} << 20) < kTransferCeilingMs, "the largest report has the time it needs");

// How often a transfer that waits for the network looks at its cancel flag,
// its stall clock and its deadline.
inline constexpr int kTransferPollMs = 100;

}  // namespace online
