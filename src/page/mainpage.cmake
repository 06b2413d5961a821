# Main page: target_sources(tessaly_page PRIVATE ...)
