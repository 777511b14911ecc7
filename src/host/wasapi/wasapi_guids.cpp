// Defines, once for the whole program, the GUIDs of the WASAPI interfaces, classes, formats and
// property keys that the other sources only declare: mingw-w64 has no library holding them all.
#include <initguid.h>

#include <windows.h>

#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
