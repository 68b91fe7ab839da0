// Hand-offs between threads that ThreadSanitizer cannot see, made visible
// to it. A request handed to the kernel (a libaio write submitted by one
// thread, its completion reaped through io_getevents by another) carries
// no synchronisation the sanitizer knows of, so what the submitter wrote
// into the request would look racy against the reaper:
//
//   TSAN_RELEASE(req);   io_submit(...)            // the submitting thread
//   io_getevents(...);   TSAN_ACQUIRE(req);        // the reaping thread
//
// The pair orders everything before the release ahead of everything after
// the acquire on the same address. Outside a ThreadSanitizer build both
// expand to nothing; never use them where a real lock or atomic could do
// the job.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ZM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZM_TSAN 1
#endif
#endif

#ifdef ZM_TSAN
extern "C" {
void __tsan_acquire(void *addr);
void __tsan_release(void *addr);
}
#define TSAN_ACQUIRE(addr) __tsan_acquire((void *)(addr))
#define TSAN_RELEASE(addr) __tsan_release((void *)(addr))
#else
#define TSAN_ACQUIRE(addr) ((void)0)
#define TSAN_RELEASE(addr) ((void)0)
#endif
