/*
 * Rethrows the stored exception to sort the failure by its type, since an exception_ptr cannot be
 * inspected directly.
 */
#include "download/HostFault.h"

#include "download/TransferErrors.h"

namespace GamePreUpdate {

bool BlamesTheHost(const std::exception_ptr& error, bool cancelled)
{
    if (cancelled)
        return false;
    if (!error)
        return true;
    try {
        std::rethrow_exception(error);
    } catch (const HttpStatusError& e) {
        // 503 gives true; 404, or a redirect without a Location, gives false.
        return e.status >= 500;
    } catch (const WebError&) {
        return true;
    } catch (const BodyReadError&) {
        return true; // the connection broke while the body came
    } catch (...) {
        return false;
    }
}

} // namespace GamePreUpdate
