# Slide downloader.
