// Preloaded into the program: each wl_callback's event handled on a thread other than the main
// one (Qt's frame callbacks) starts 300 ms late, as on a busy machine: the window's frame is
// still being answered when the program acts on the window, and answered later than the 100 ms
// after which Qt's Wayland plugin takes a window for hidden. A program that hides a window then
// must not free the callback being answered, and one that resizes it must still tell the
// compositor its new size.
#include <wayland-client-core.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

using Listener = void (**)(void);
using AddListener = int (*)(wl_proxy *, Listener, void *);

struct Wrapped {
    const void *const *listener; // the callback's own: done(data, callback, time)
    void *data;
};

void lateDone(void *data, wl_proxy *callback, uint32_t time)
{
    auto *wrapped = static_cast<Wrapped *>(data);
    if (gettid() != getpid())
        usleep(300'000);
    auto done = reinterpret_cast<void (*)(void *, wl_proxy *, uint32_t)>(const_cast<void *>(wrapped->listener[0]));
    void *own = wrapped->data;
    delete wrapped;
    done(own, callback, time);
}

const void *const lateListener[] = {reinterpret_cast<const void *>(lateDone)};

} // namespace

extern "C" int wl_proxy_add_listener(wl_proxy *proxy, Listener listener, void *data)
{
    static const auto next = reinterpret_cast<AddListener>(dlsym(RTLD_NEXT, "wl_proxy_add_listener"));
    if (std::strcmp(wl_proxy_get_class(proxy), "wl_callback") != 0)
        return next(proxy, listener, data);
    auto *wrapped = new Wrapped{reinterpret_cast<const void *const *>(listener), data};
    return next(proxy, reinterpret_cast<Listener>(const_cast<void **>(lateListener)), wrapped);
}
