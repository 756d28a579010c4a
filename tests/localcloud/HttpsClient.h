#pragma once

#include <curl/curl.h>

#include <map>
#include <string>
#include <vector>

namespace pelloran::testing {

// A bare HTTPS client over libcurl for the local cloud's tests: connects "pelloran.localhost"
// to the test server's port, verifies its certificate against the CA file, follows no
// redirects, keeps no cookies. One request per call.
struct HttpReply {
    CURLcode code = CURLE_OK;  // a transport failure (closed connection, short body) shows here
    long status = 0;
    std::string body;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string header(const std::string& name) const;
};

struct HttpRequest {
    std::string method = "GET";
    std::string path;                  // with its query
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    bool hasBody = false;
};

inline HttpRequest request(std::string method, std::string path,
                           std::vector<std::string> headers = {}, const char* body = nullptr) {
    HttpRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.headers = std::move(headers);
    if (body) {
        r.body = body;
        r.hasBody = true;
    }
    return r;
}

HttpReply https(int port, const std::string& caFile, const HttpRequest& request);

}  // namespace pelloran::testing
