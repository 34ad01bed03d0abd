#!/bin/sh
# Stand-in launcher installer: records how it was started and ends. The
# launcher runs it through the kernel's "#!" with "/S=update".
log="${SABLETHORN_INSTALLER_MARKER:-${XDG_STATE_HOME:-$HOME/.local/state}/sablethorn-installer.log}"
mkdir -p "$(dirname "$log")"
read -r _ _ _ _ _ sid _ < /proc/$$/stat || sid=?
printf '%s %s\npid=%s ppid=%s sid=%s\n' "$0" "$*" "$$" "$PPID" "$sid" >> "$log"
exit 0
# installer 1.7.0
