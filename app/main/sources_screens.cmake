list(APPEND pelmar_screens_sources)
