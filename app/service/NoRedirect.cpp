#include "app/service/NoRedirect.h"

#include <curl/curl.h>

namespace pelloran {

void NoRedirect::configure(void* easy) const {
    auto* handle = static_cast<CURL*>(easy);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 0L);
    curl_easy_setopt(handle, CURLOPT_UNRESTRICTED_AUTH, 0L);
}

}  // namespace pelloran
