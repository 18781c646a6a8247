
#ifndef TAVELO_EXPORT_H
#define TAVELO_EXPORT_H

#ifdef TAVELO_STATIC_DEFINE
#  define TAVELO_EXPORT
#  define TAVELO_NO_EXPORT
#else
#  ifndef TAVELO_EXPORT
#    ifdef tavelo_shared_EXPORTS
        /* We are building this library */
#      define TAVELO_EXPORT __attribute__((visibility("default")))
#    else
        /* We are using this library */
#      define TAVELO_EXPORT __attribute__((visibility("default")))
#    endif
#  endif

#  ifndef TAVELO_NO_EXPORT
#    define TAVELO_NO_EXPORT __attribute__((visibility("hidden")))
#  endif
#endif

#ifndef TAVELO_DEPRECATED
#  define TAVELO_DEPRECATED __attribute__ ((__deprecated__))
#endif

#ifndef TAVELO_DEPRECATED_EXPORT
#  define TAVELO_DEPRECATED_EXPORT TAVELO_EXPORT TAVELO_DEPRECATED
#endif

#ifndef TAVELO_DEPRECATED_NO_EXPORT
#  define TAVELO_DEPRECATED_NO_EXPORT TAVELO_NO_EXPORT TAVELO_DEPRECATED
#endif

#if 0 /* DEFINE_NO_DEPRECATED */
#  ifndef TAVELO_NO_DEPRECATED
#    define TAVELO_NO_DEPRECATED
#  endif
#endif
/* Every installed header includes this one first: below C++20 the consumer
 * gets one error naming C++20 here, and the compilation stops there instead of
 * going on to a page of errors about std::endian, std::span and concepts. An
 * #error alone would not stop it; a missing include is the one fatal error the
 * preprocessor has, so the message is the name of a header that never exists. */
#if !defined(__cplusplus) || __cplusplus < 202002L
#include <libtavelo needs C++20 - compile with -std=c++20 or a later standard>
#endif

/* Declarations between these two are the library's interface: exported from
 * libtavelo whatever the visibility the library was compiled with. */
#define TAVELO_API_BEGIN _Pragma("GCC visibility push(default)")
#define TAVELO_API_END _Pragma("GCC visibility pop")
#endif /* TAVELO_EXPORT_H */
