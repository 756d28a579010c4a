#include "app/service/FailureReport.h"

#include <exception>
#include <system_error>

#include "app/service/TransportError.h"
#include "core/records/DriverError.h"

namespace pelloran {

namespace {

FailureReport withPath(std::string text, const std::string& path, const std::string& cause) {
    if (path.empty()) return {std::move(text), cause, {}, {}};
    std::string shown = printablePath(path);
    std::string detail = cause.empty() ? shown : shown + ": " + cause;
    return {std::move(text), std::move(detail), path, std::move(shown)};
}

}  // namespace

FailureReport reportCurrentFailure() {
    try {
        throw;
    } catch (const DriverError& error) {
        return withPath(error.what(), error.path(), error.cause());
    } catch (const TransportError& error) {
        return withPath(error.what(), error.path(), error.detail());
    } catch (const std::exception& error) {
        return {error.what(), {}, {}, {}};
    } catch (...) {
        return {"An unexpected error occurred.", {}, {}, {}};
    }
}

}  // namespace pelloran
