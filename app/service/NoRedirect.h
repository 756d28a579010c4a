#pragma once

namespace pelloran {

// The client's redirect policy: a redirect is never followed. Applied to every transfer
// handle, it leaves libcurl's following off, allows no protocol for a redirect and sends no
// credentials onward, so a 3xx answer is the final response (the status mapping turns it into
// requestFailed) and its target is never contacted.
class NoRedirect {
public:
    // `easy` is a CURL* (kept opaque so that this header needs no libcurl include).
    void configure(void* easy) const;
};

}  // namespace pelloran
