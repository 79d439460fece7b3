// Headers most of the game's own files parse: the platform's, DirectX's and the standard library's common ones,
// compiled once per build instead of once per file (CMakeLists.txt). Parsing them was most of each file's compile.
#pragma once

// Sockets first: the platform's header would otherwise bring in the old socket header, which the new one refuses.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <ddraw.h>
#include <d3d.h>
#include <dsound.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
