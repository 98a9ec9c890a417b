list(APPEND pelmar_server_sources)
