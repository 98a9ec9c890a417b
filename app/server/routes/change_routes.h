#pragma once

#include "server/net/exchange.h"

// The routes that change the shared folder: upload, new folder, rename, delete.
namespace pelmar::web {

void handleUpload(const std::shared_ptr<Exchange>& exchange);
void handleMkdir(const std::shared_ptr<Exchange>& exchange);
void handleRename(const std::shared_ptr<Exchange>& exchange);
void handleDelete(const std::shared_ptr<Exchange>& exchange);

}  // namespace pelmar::web
