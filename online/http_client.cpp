/*
 * Runs every GET and POST through one private Perform routine, which drives a libcurl easy handle
 * inside a multi handle of its own so that the loop can check the thread's cancel flag, a stall
 * clock and a deadline between short polls. The write and header callbacks share one Transfer
 * record per request; it counts bytes against the body and header limits and records why a
 * callback stopped the transfer. After the loop, those flags and libcurl's result code are turned
 * into one HttpOutcome in a fixed order of priority. State shared across requests is only the
 * once-initialised libcurl, the test CA path and a count of cancelled transfers; the cancel flag
 * itself is per thread.
 */
#include "online/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "online/transfer_limits.h"

namespace online {

namespace {

// A function-local static; while it is empty Perform sets no CAINFO and libcurl keeps its default
// CA store.
std::string& TestCaFile() {
  static std::string path;
  return path;
}

// Per thread, so a flag installed on one thread never stops transfers on another; null means no
// flag is watched.
thread_local const std::atomic<bool>* tCancelFlag = nullptr;
// Atomic because Perform on any thread may add to it.
std::atomic<unsigned long> gTransfersCancelled{0};

// CURL and CURLM are both void, so each handle kind has a deleter of its own.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one transfer's callbacks share.
struct Transfer {
  const BodySink* sink = nullptr;
  // 0 means no body limit, which WriteBody tests before comparing.
  size_t maxBodyBytes = 0;
  size_t bodyBytes = 0;
  // Summed over every response the handle reads, redirects included, and reported in
  // HttpResult::headerBytes.
  size_t headerBytes = 0;
  bool tooLarge = false;
  bool headersTooLarge = false;
  bool sinkStopped = false;
};

// Every header line of every response, and every trailer line after a
// chunked body, passes here: their bytes count against kHeaderMaxBytes.
size_t CountHeader(char* /*data*/, size_t size, size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // Written as a subtraction so it cannot overflow: headerBytes only grows by accepted lines and
  // so never passes the limit. With a limit of 100 and 90 taken, a 10-byte line passes and an
  // 11-byte line ends the transfer.
  if (bytes > kHeaderMaxBytes - transfer.headerBytes) {
    transfer.headersTooLarge = true;
    return 0;  // anything but `bytes` ends the transfer
  }
  transfer.headerBytes += bytes;
  return bytes;
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // The same overflow-free test as CountHeader. With a limit of 1000 and 990 taken, a 10-byte
  // piece passes and an 11-byte piece ends the transfer.
  if (transfer.maxBodyBytes != 0 && bytes > transfer.maxBodyBytes - transfer.bodyBytes) {
    transfer.tooLarge = true;
    return 0;  // anything but `bytes` ends the transfer
  }
  transfer.bodyBytes += bytes;
  // Bytes are counted before the sink sees them; an empty std::function accepts every piece.
  if (transfer.sink != nullptr && *transfer.sink && !(*transfer.sink)(std::string_view(data, bytes))) {
    transfer.sinkStopped = true;
    return 0;
  }
  return bytes;
}

// Lower-cases only the url's ASCII letters, so `scheme` must be given in lower case; a url shorter
// than the scheme never matches.
bool SchemeIs(std::string_view url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

// True when libcurl reads `url` as an address with a host.
bool ParsesWithHost(const std::string& url) {
  // Rejects an address libcurl cannot parse, and one with a missing or empty host, even when the
  // scheme test passed.
  std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return false;
  const bool hasHost = host[0] != '\0';
  curl_free(host);
  return hasHost;
}

// postHeaders and postBody are both null for a GET and both set for a POST; only postBody is
// tested, so a POST must pass headers too.
HttpResult Perform(const std::string& url, const std::string& userAgent, const HttpLimits& limits,
                   const std::vector<std::string>* postHeaders, const std::string* postBody,
                   const BodySink& sink) {
  HttpResult result;
  // HttpResult starts as kNoClient, so every early return that leaves outcome alone reports
  // kNoClient.
  if (!InitNetwork()) return result;  // kNoClient
  if (!IsHttpUrl(url) || !ParsesWithHost(url)) {
    result.outcome = HttpOutcome::kBadUrl;
    return result;
  }
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!handle || !multi) return result;  // kNoClient
  CURL* h = handle.get();

  Transfer transfer;
  transfer.sink = &sink;
  transfer.maxBodyBytes = limits.maxBodyBytes;

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its time-outs, which a program whose threads each run
  // transfers needs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A transfer that starts on https stays on https: a redirect to http would
  // hand whatever follows to anyone on the path.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, SchemeIs(url, "https://") ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!TestCaFile().empty()) curl_easy_setopt(h, CURLOPT_CAINFO, TestCaFile().c_str());
  if (!userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());
  if (limits.connectTimeoutMs > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
  if (limits.maxBodyBytes > 0) {
    // Lets libcurl refuse a body whose announced size is too large (CURLE_FILESIZE_EXCEEDED);
    // WriteBody still catches bodies whose size is not announced.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBodyBytes));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, CountHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

  std::unique_ptr<curl_slist, CurlDeleter> headerList;
  if (postBody != nullptr) {
    curl_slist* list = nullptr;
    for (const std::string& line : *postHeaders) {
      curl_slist* grown = curl_slist_append(list, line.c_str());
      // The partial list is freed here because headerList does not own it yet.
      if (grown == nullptr) {
        curl_slist_free_all(list);
        return result;  // kNoClient: out of memory
      }
      list = grown;
    }
    // headerList keeps the lines alive for the whole transfer, as libcurl does not copy them.
    headerList.reset(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, postBody->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  } else {
    // A status of 400 or above ends the request before its body is read.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, limits.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(limits.maxRedirects));
  }

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return result;  // kNoClient

  // The transfer runs here rather than in curl_easy_perform so that the cancel
  // flag, the stall clock and the deadline are looked at every few
  // milliseconds, whatever the network does.
  using Clock = std::chrono::steady_clock;
  // A totalTimeoutMs of 0, or one at or above kTransferCeilingMs, gives the ceiling; one of 5000
  // below the ceiling gives 5000.
  const long deadlineMs =
      limits.totalTimeoutMs > 0 && limits.totalTimeoutMs < kTransferCeilingMs ? limits.totalTimeoutMs : kTransferCeilingMs;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
  Clock::time_point lastProgress = Clock::now();
  // -1 so that the first reading, even 0 and 0, counts as progress and starts the stall clock
  // there.
  curl_off_t lastDown = -1;
  curl_off_t lastUp = -1;
  bool cancelled = false;
  bool stalled = false;
  bool late = false;
  CURLcode code = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) {
        code = message->data.result;
        finished = true;
      }
    }
    // Tested before the cancel flag, so a transfer that completed in this round is reported as
    // completed even if the flag was set meanwhile.
    if (finished || running == 0) break;
    if (tCancelFlag != nullptr && tCancelFlag->load()) {
      cancelled = true;
      break;
    }
    if (Clock::now() >= deadline) {
      late = true;
      break;
    }
    curl_off_t down = 0;
    curl_off_t up = 0;
    curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &up);
    // Movement in either direction resets the stall clock, so a long upload with no reply yet is
    // not taken for a stall.
    if (down != lastDown || up != lastUp) {
      lastDown = down;
      lastUp = up;
      lastProgress = Clock::now();
    } else if (limits.stallTimeoutMs > 0 &&
               Clock::now() - lastProgress >= std::chrono::milliseconds(limits.stallTimeoutMs)) {
      stalled = true;
      break;
    }
    // Sleeps until socket activity or kTransferPollMs at most, which bounds how late a cancel or
    // deadline is seen.
    curl_multi_poll(multi.get(), nullptr, 0, kTransferPollMs, nullptr);
  }
  // Read even after an early stop; it stays 0 when no status line arrived.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  result.headerBytes = transfer.headerBytes;
  // Detached before the deleters run; the multi handle, declared later, is then freed before the
  // easy handle.
  curl_multi_remove_handle(multi.get(), h);

  // The loop's own stop reasons come first because `code` is still CURLE_OK when the loop was left
  // early; the size flags come before sinkStopped because a callback returning 0 also makes
  // libcurl report a write error.
  if (cancelled) {
    gTransfersCancelled.fetch_add(1);
    result.outcome = HttpOutcome::kCancelled;
    result.curlCode = CURLE_ABORTED_BY_CALLBACK;
  } else if (stalled) {
    result.outcome = HttpOutcome::kStalled;
    result.curlCode = CURLE_OPERATION_TIMEDOUT;
  } else if (late) {
    result.outcome = HttpOutcome::kDeadline;
    result.curlCode = CURLE_OPERATION_TIMEDOUT;
  } else if (transfer.tooLarge || transfer.headersTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    result.outcome = HttpOutcome::kTooLarge;
    result.curlCode = code;
  } else if (transfer.sinkStopped) {
    result.outcome = HttpOutcome::kStopped;
    result.curlCode = code;
  } else if (code == CURLE_OK || code == CURLE_HTTP_RETURNED_ERROR) {
    // An error status is a complete exchange; the caller judges the status.
    result.outcome = HttpOutcome::kDone;
    result.curlCode = code;
  } else {
    result.outcome = HttpOutcome::kNetworkError;
    result.curlCode = code;
  }
  return result;
}

}  // namespace

bool InitNetwork() {
  static std::once_flag once;
  static bool ready = false;
  // call_once makes concurrent first callers wait for one initialisation; a failure is cached and
  // never retried.
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

void SetCaFileForTesting(const std::string& pemFile) { TestCaFile() = pemFile; }

// Saves the flag it replaces so that nested scopes restore each other in reverse order.
ScopedTransferCancel::ScopedTransferCancel(const std::atomic<bool>* flag) : previous_(tCancelFlag) {
  tCancelFlag = flag;
}

ScopedTransferCancel::~ScopedTransferCancel() { tCancelFlag = previous_; }

bool TransferCancelledOnThisThread() { return tCancelFlag != nullptr && tCancelFlag->load(); }

unsigned long TransfersCancelledSoFar() { return gTransfersCancelled.load(); }

HttpResult HttpGet(const std::string& url, const std::string& userAgent, const HttpLimits& limits,
                   const BodySink& sink) {
  return Perform(url, userAgent, limits, nullptr, nullptr, sink);
}

HttpResult HttpPost(const std::string& url, const std::string& userAgent, const HttpLimits& limits,
                    const std::vector<std::string>& headers, const std::string& body,
                    const BodySink& sink) {
  return Perform(url, userAgent, limits, &headers, &body, sink);
}

bool IsHttpUrl(std::string_view url) { return SchemeIs(url, "http://") || SchemeIs(url, "https://"); }

}  // namespace online
