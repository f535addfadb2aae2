// The WebView2 SDK names this header as Windows' own SDK spells it; mingw-w64 ships it in lower case.
#pragma once
#include <eventtoken.h>
