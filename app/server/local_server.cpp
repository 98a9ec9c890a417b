#include "server/local_server.h"
