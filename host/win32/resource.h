#pragma once

// The program's icon: the window class, the title bar and the file itself show it.
#define IDI_APP_ICON 101
