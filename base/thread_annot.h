// Lock annotations checked by clang's -Wthread-safety (the build option
// ZAMO_THREAD_SAFETY turns the check on and makes its findings errors).
// Under other compilers they expand to nothing and only document.
//
//   GUARDED_BY(mu)          a field read or written only while mu is held
//   PT_GUARDED_BY(mu)       the data a pointer field points at
//   REQUIRES(mu...)         the caller holds mu exclusively
//   REQUIRES_SHARED(mu...)  the caller holds mu at least shared
//   EXCLUDES(mu...)         the caller does not hold mu (the function takes it)
//   ACQUIRE / RELEASE / TRY_ACQUIRE and their _SHARED forms: what a lock
//                           function does to its capability
//   NO_THREAD_SAFETY_ANALYSIS  a function whose locking the analysis cannot
//                           follow (say why beside it)
//
// See base/mutex.h for the annotated mutex, read-write lock and guards.
#pragma once

#if defined(__clang__)
#define ZM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZM_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZM_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZM_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZM_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZM_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) ZM_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZM_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) ZM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZM_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) ZM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZM_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ZM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZM_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) ZM_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) ZM_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) ZM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZM_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) ZM_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZM_THREAD_ANNOTATION(no_thread_safety_analysis)
