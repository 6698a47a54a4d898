// The Windows side of the display. The screen's DPI is asked with the
// other Windows services.
#include "base/Platform.h"

namespace talvik {

// SDL wakes its main thread with a posted window message, which fails
// quietly for a window already destroyed: nothing to settle.
void platform_prepare_window_system() {}

}  // namespace talvik
