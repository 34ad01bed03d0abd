#!/usr/bin/env bash
# The layer check on a small tree with one wrong include and one wrong link:
# it must fail and name each file and line; the same tree without them passes.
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
