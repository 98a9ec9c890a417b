#pragma once

#include "server/net/exchange.h"

// The routes that only read: the interface page, the listing and the download.
namespace pelmar::web {

void handleInterfacePage(const std::shared_ptr<Exchange>& exchange);
void handleFiles(const std::shared_ptr<Exchange>& exchange);
void handleDownload(const std::shared_ptr<Exchange>& exchange);

}  // namespace pelmar::web
