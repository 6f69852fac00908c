// Preloaded into the program, makes Qt's Wayland reading threads (named "WaylandEventThr") slow
// to go on once woken: each waits a quarter of a second after its condition variable wakes it, as
// a thread of a busy machine may wait for a core. A tear-down of Qt's Wayland connection that
// starts within that time finds the main thread's last prepared read still open, and with Qt 6.4
// to 6.8 the program then waits for its reading threads for ever.
//
// usage: LD_PRELOAD=late_wayland_reader.so kodqr

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <cstring>

extern "C" int pthread_cond_wait(pthread_cond_t *condition, pthread_mutex_t *mutex)
{
    using Wait = int (*)(pthread_cond_t *, pthread_mutex_t *);
    static const Wait real = reinterpret_cast<Wait>(dlvsym(RTLD_NEXT, "pthread_cond_wait", "GLIBC_2.3.2"));
    const int result = real(condition, mutex);
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && std::strcmp(name, "WaylandEventThr") == 0) {
        const timespec late{0, 250'000'000};
        nanosleep(&late, nullptr);
    }
    return result;
}
