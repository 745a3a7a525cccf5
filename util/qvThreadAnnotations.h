// Clang's thread-safety attributes under short names. A field that more than
// one thread reads names the mutex that guards it (`FItems GUARDED_BY(FMutex)`)
// and a function that must be called with a mutex held says so (`REQUIRES`);
// clang's -Wthread-safety (the `clang` preset) then checks every access at
// compile time. Other compilers see nothing.
//
// The order in which the engine's locks are taken is written once, in
// engine/session/ZrvLockOrder.h.
#pragma once

#if defined(__clang__)
#define ZRV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZRV_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZRV_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZRV_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZRV_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZRV_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) ZRV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZRV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) ZRV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ZRV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZRV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZRV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ZRV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZRV_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) ZRV_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZRV_THREAD_ANNOTATION(no_thread_safety_analysis)
