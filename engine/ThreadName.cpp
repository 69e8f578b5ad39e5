/*
 * Hands the name to pthread on Linux; elsewhere the body is empty.
 */
#include "engine/ThreadName.h"

#ifdef __linux__
#include <pthread.h>
#endif

namespace EngineHost {

void NameThisThread([[maybe_unused]] const char* name)
{
#ifdef __linux__
    pthread_setname_np(pthread_self(), name);
#endif
}

} // namespace EngineHost
