// The one HTTP client of the online services, over libcurl. Every request
// checks the server's TLS certificate and host name against the system's CA
// store, speaks only http and https (also after a redirect; a transfer that
// starts on https follows redirects only to https), honours the
// environment's proxy variables (http_proxy, https_proxy, no_proxy), which
// stand for the desktop's proxy settings, and uses a handle of its own, so
// calls on different threads share nothing.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace online {

// Initialises libcurl once for the process. Start-up calls it before the
// update thread starts; every request calls it too, so the first caller wins
// and later calls return at once. Returns false when libcurl could not be
// initialised (no request can be made then).
bool InitNetwork();

// Tests only: trusts the certificates in `pemFile` in place of the system's
// CA store (empty: the system's store again). Not thread-safe.
void SetCaFileForTesting(const std::string& pemFile);

// Transfers started on this thread while an object of this class lives stop
// as soon as `*flag` turns true (checked every kTransferPollMs and whenever
// data moves). The update thread uses it so that exit can abort its transfer.
class ScopedTransferCancel {
 public:
  explicit ScopedTransferCancel(const std::atomic<bool>* flag);
  ~ScopedTransferCancel();
  ScopedTransferCancel(const ScopedTransferCancel&) = delete;
  ScopedTransferCancel& operator=(const ScopedTransferCancel&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

// True when the cancel flag of this thread's transfers is set.
bool TransferCancelledOnThisThread();

// How many transfers of this process a cancel flag has ended so far: a test
// that stops a thread in the middle of a transfer reads in it that the stop,
// and not the transfer's own time-out, ended it.
unsigned long TransfersCancelledSoFar();

// Limits of one request (their values: transfer_limits.h). A zero
// connect or stall time-out or size means no limit; the whole request always
// has a deadline: totalTimeoutMs, or kTransferCeilingMs when that is 0 or
// longer.
struct HttpLimits {
  long connectTimeoutMs = 0;  // to have a connection (TLS handshake included)
  long totalTimeoutMs = 0;    // the deadline of the whole request, redirects included
  long stallTimeoutMs = 0;    // ends a request that moved no byte for this long
  size_t maxBodyBytes = 0;    // a larger body ends the request as failed
  int maxRedirects = 0;       // followed redirects; 0 follows none
};

enum class HttpOutcome {
  kDone,         // the whole exchange took place (see `status`)
  kBadUrl,       // the address is not an http or https address libcurl can read
  kNoClient,     // libcurl could not be initialised or gave no handle
  kTooLarge,     // the body passed HttpLimits::maxBodyBytes, or the header and
                 // trailer lines kHeaderMaxBytes
  kStopped,      // the body sink asked to stop
  kCancelled,    // the thread's cancel flag was set
  kStalled,      // no byte moved for HttpLimits::stallTimeoutMs
  kDeadline,     // the request passed its deadline
  kNetworkError  // any other transfer failure (see `curlCode`)
};

struct HttpResult {
  HttpOutcome outcome = HttpOutcome::kNoClient;
  long status = 0;   // the last response's HTTP status; 0 when none was read
  int curlCode = 0;  // libcurl's result code (CURLcode); 0 on success
  size_t headerBytes = 0;  // header and trailer bytes taken, redirects included
};

// Receives the response body in pieces; returns false to stop the transfer
// (the result is then kStopped, with `status` as far as it was read).
using BodySink = std::function<bool(std::string_view piece)>;

// GET of `url`. Bodies of responses with a status of 400 or above are not
// passed to `sink`; their status is in the result.
HttpResult HttpGet(const std::string& url, const std::string& userAgent, const HttpLimits& limits,
                   const BodySink& sink);

// POST of `body` to `url` with the given extra header lines ("Name: value").
// Redirects are never followed: a 3xx answer is the result.
HttpResult HttpPost(const std::string& url, const std::string& userAgent, const HttpLimits& limits,
                    const std::vector<std::string>& headers, const std::string& body,
                    const BodySink& sink);

// True when `url` starts with "http://" or "https://" (ASCII letters in any
// case), the only schemes the client and the page opener take.
bool IsHttpUrl(std::string_view url);

}  // namespace online
