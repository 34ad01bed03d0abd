#!/usr/bin/env bash
# The layer check on a small tree with one wrong include and one wrong link:
# it must fail and name each file and line; the same tree without them passes.
# Then four spellings that hide an arrow, each alone on a clean tree.
set -euo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/platform "$tree"/foundation "$tree"/uikit "$tree"/gamelauncher/common "$tree"/tests/x
printf '#pragma once\n' > "$tree"/platform/files.h
printf '#pragma once\n#include "platform/files.h"\n' > "$tree"/foundation/utils.h
printf '// kit\n#include "platform/files.h"\n#include "foundation/utils.h"\n' > "$tree"/uikit/window.cpp
printf '#include "uikit/window.h"\n#include "foundation/utils.h"\n' > "$tree"/gamelauncher/main.cpp
printf '#include "gamelauncher/gamelauncher.h"\n' > "$tree"/tests/x/any_test.cpp
printf 'add_library(platform STATIC a.cpp)\n' > "$tree"/platform/CMakeLists.txt
printf 'add_library(foundation STATIC a.cpp)\ntarget_link_libraries(foundation PUBLIC platform)\n' > "$tree"/foundation/CMakeLists.txt
printf 'add_library(uikit STATIC a.cpp)\n' > "$tree"/uikit/CMakeLists.txt
printf 'add_library(launcher_common STATIC a.cpp)\ntarget_link_libraries(launcher_common PUBLIC\n  foundation\n  uikit)\n' \
  > "$tree"/gamelauncher/common/CMakeLists.txt

if output=$("$check" "$tree"); then
  echo "passed a tree with arrows against the direction:"; echo "$output"; exit 1
fi
for expected in 'uikit/window.cpp:3: #include "foundation/utils.h": uikit may not use foundation' \
                'gamelauncher/common/CMakeLists.txt:4: target_link_libraries(launcher_common ... uikit): network may not use uikit' \
                '2 arrow(s) against the layer direction'; do
  if ! grep -qxF "$expected" <<<"$output"; then
    echo "missing: $expected"; echo "$output"; exit 1
  fi
done

sed -i '/foundation/d' "$tree"/uikit/window.cpp
sed -i 's/^  uikit)$/  platform)/' "$tree"/gamelauncher/common/CMakeLists.txt
"$check" "$tree"

# Four spellings that judging by folder and by the include's text let through.
# Each is added to the clean tree alone; the check must fail on it.
hole() {
  local name=$1 expected=$2
  if output=$("$check" "$tree"); then
    echo "passed a tree with $name:"; echo "$output"; exit 1
  fi
  if ! grep -qxF "$expected" <<<"$output"; then
    echo "$name: missing: $expected"; echo "$output"; exit 1
  fi
}
fresh() {
  rm -rf "$tree"/*
  mkdir -p "$tree"/platform "$tree"/foundation "$tree"/uikit "$tree"/gamelauncher/common "$tree"/Nimbrel
  printf '#pragma once\n' > "$tree"/platform/files.h
  printf '#pragma once\n#include "platform/files.h"\n' > "$tree"/foundation/utils.h
  printf '#pragma once\n#include "platform/files.h"\n' > "$tree"/uikit/window.h
  printf '#include "foundation/utils.h"\n' > "$tree"/foundation/utils.cpp
  printf '#include "uikit/window.h"\n' > "$tree"/uikit/window.cpp
  printf 'add_library(platform STATIC files.cpp)\ntarget_include_directories(platform PUBLIC ${CMAKE_SOURCE_DIR})\n' \
    > "$tree"/platform/CMakeLists.txt
  printf 'add_library(foundation STATIC utils.cpp)\ntarget_link_libraries(foundation PUBLIC platform)\n' \
    > "$tree"/foundation/CMakeLists.txt
  printf 'add_library(uikit STATIC window.cpp)\ntarget_link_libraries(uikit PUBLIC platform)\n' \
    > "$tree"/uikit/CMakeLists.txt
  printf '#include "foundation/utils.h"\n' > "$tree"/gamelauncher/common/http.cpp
  printf 'add_library(launcher_common STATIC http.cpp)\ntarget_link_libraries(launcher_common PUBLIC foundation)\n' \
    > "$tree"/gamelauncher/common/CMakeLists.txt
  printf '#include "foundation/utils.h"\n' > "$tree"/Nimbrel/upload.cpp
  "$check" "$tree" >/dev/null
}

# A relative include: the text names no layer, the file it reaches does.
fresh
printf '#include "foundation/utils.h"\n#include "../uikit/window.h"\n' > "$tree"/foundation/utils.cpp
hole "a relative include" 'foundation/utils.cpp:2: #include "../uikit/window.h": foundation may not use uikit'

# A bare include found through the target's include folders.
fresh
printf 'target_include_directories(foundation PRIVATE ${CMAKE_SOURCE_DIR}/uikit)\n' >> "$tree"/foundation/CMakeLists.txt
printf '#include <window.h>\n' >> "$tree"/foundation/utils.cpp
hole "a bare include" 'foundation/utils.cpp:2: #include "window.h": foundation may not use uikit'

# A source of the launcher's folder compiled into the network layer's target.
fresh
printf '#include "uikit/window.h"\n' > "$tree"/gamelauncher/tray.cpp
printf 'target_sources(launcher_common PRIVATE ${CMAKE_SOURCE_DIR}/gamelauncher/tray.cpp)\n' \
  >> "$tree"/gamelauncher/common/CMakeLists.txt
hole "a source compiled into another folder's target" \
  'gamelauncher/tray.cpp:1: #include "uikit/window.h": network may not use uikit'

# add_library over several lines: the name on the second line, and a source of
# another folder on the fourth.
fresh
printf '#include "uikit/window.h"\n' > "$tree"/gamelauncher/tray.cpp
printf 'add_library(\n  nimbrel_core STATIC\n  upload.cpp\n  ${CMAKE_SOURCE_DIR}/gamelauncher/tray.cpp)\n' \
  > "$tree"/Nimbrel/CMakeLists.txt
printf 'target_link_libraries(nimbrel_core\n  PUBLIC foundation\n  uikit)\n' >> "$tree"/Nimbrel/CMakeLists.txt
hole "a multi-line add_library" 'gamelauncher/tray.cpp:1: #include "uikit/window.h": uploader may not use uikit'
hole "a multi-line add_library" 'Nimbrel/CMakeLists.txt:7: target_link_libraries(nimbrel_core ... uikit): uploader may not use uikit'
