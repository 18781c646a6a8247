// The consumer's own header, named as the library's export header: it defines
// none of the library's macros.
#pragma once
#define CONSUMER_EXPORT
