# Slide-stream reader and file-name template formatting.
