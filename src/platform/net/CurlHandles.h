#pragma once

#include <memory>

#include <QString>

#include <curl/curl.h>

namespace tessaly::net {

struct CurlEasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// libcurl's process-wide set-up is not thread-safe in every build, so it runs once, before any handle.
void ensureCurlInitialized();

// Each throws an InvalidOperationError naming the call and libcurl's text when the code is not OK: these
// calls only fail on a broken build or exhausted memory, never because of a server.
void checkCurl(CURLcode code, const char* what);
void checkCurl(CURLMcode code, const char* what);

} // namespace tessaly::net
