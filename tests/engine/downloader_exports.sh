#!/bin/sh
# libdownloader.so exports only the download interface (and the archive
# functions); std:: template instances aside.
lib="$1"
bad=$(nm -D --defined-only -C "$lib" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }' |
  grep -v -E '^((typeinfo|typeinfo name|vtable|VTT|guard variable) for )?([^ (]+ )?std::' |
  grep -v '^DOWNLOADER::Downloader::' | grep -v '^DOWNLOADER::Event::' |
  grep -v '^DOWNLOADER::GetResultString(' | grep -v -x -E 'Initialize|Uninitialize|Compress|Uncompress' |
  grep -v '^$')
if [ -n "$bad" ]; then
  echo "unexpected exports:"; echo "$bad"; exit 1
fi
nm -D --defined-only -C "$lib" | grep -q 'DOWNLOADER::GetResultString' || { echo "GetResultString missing"; exit 1; }
exit 0
