#!/usr/bin/env bash
# Starts the real executable on a virtual X display, places a Word document (table, picture,
# footnote) through the real file dialog by typing its path, saves the document through the save
# dialog, checks what was saved, and leaves a screenshot in the build folder.
#   window_xvfb_test.sh QUILLSTEAD HELPER OUTDIR
set -euo pipefail
exe="$1"; helper="$2"; out="$3"

for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool is not installed (scripts/install-deps)"; exit 0; fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/quillstead-xvfb-XXXXXX")"
app_pid=""
xvfb_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The X server picks a display number no other server holds and writes it once it accepts
# connections, so runs in parallel never race for the same display. -noreset: by default the
# server resets whenever its last client leaves, and drops a client that connects meanwhile, so
# the application starting while an xdotool call ends could not reach the display.
mkfifo "$work/display"
Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
read -r -t 30 display <"$work/display" || true
if [ -z "$display" ]; then echo "FAIL: the X server did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; fi
export DISPLAY=":$display"

# Qt's own dialogs, not a desktop portal, and no stray settings from the machine.
unset QT_QPA_PLATFORMTHEME XDG_CURRENT_DESKTOP
export QT_QPA_PLATFORM=xcb HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

"$helper" fixture "$work/Quarterly Report.docx"

"$exe" >"$work/app.log" 2>&1 &
app_pid=$!

# Waits until a window whose name matches $1 is mapped; prints its id.
wait_window() {
  local id=""
  for _ in $(seq 1 100); do
    id="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1 || true)"
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    if ! kill -0 "$app_pid" 2>/dev/null; then echo "FAIL: the application ended early" >&2; cat "$work/app.log" "$work/xvfb.log" >&2; exit 1; fi
    sleep 0.1
  done
  echo "FAIL: no window named '$1' appeared" >&2
  cat "$work/app.log" >&2
  exit 1
}

# Types a path into the file name field of the dialog titled $1 and confirms it; tries again
# while the dialog is still open (a slow machine may not have focused the field yet).
answer_dialog() {
  local title="$1" path="$2" id
  for attempt in 1 2 3; do
    id="$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | tail -1 || true)"
    [ -n "$id" ] || return 0
    xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id" 2>/dev/null || true
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 15 "$path"
    xdotool key Return
    for _ in $(seq 1 30); do
      xdotool search --onlyvisible --name "^${title}\$" >/dev/null 2>&1 || return 0
      sleep 0.1
    done
  done
  echo "FAIL: the dialog '$title' did not take the path $path" >&2
  exit 1
}

main_id="$(wait_window '^Quillstead$')"
xdotool mousemove 640 400
xdotool windowfocus --sync "$main_id" 2>/dev/null || true

# Place with Quillstead… (Ctrl+Shift+D) opens the open panel.
xdotool key --clearmodifiers ctrl+shift+d
wait_window '^Place with Quillstead$' >/dev/null
answer_dialog 'Place with Quillstead' "$work/Quarterly Report.docx"
"$helper" settle

# Unfold the footnotes for the screenshot: click the "Footnotes (1)" group near the window's
# bottom. Its position depends on fonts and theme, so nothing is checked on it; the save is.
eval "$(xdotool getwindowgeometry --shell "$main_id")"
xdotool mousemove --window "$main_id" 330 $((HEIGHT - 40)) click 1
"$helper" settle
"$helper" grab "$out/window-xvfb.png"

# Save… (Ctrl+S) through the save panel. Without a window manager nothing gives the main window
# the focus back when the open dialog goes away, so it is given here.
xdotool windowfocus --sync "$main_id" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+s
wait_window '^Save Quillstead Document$' >/dev/null
answer_dialog 'Save Quillstead Document' "$work/saved.quillstead"
"$helper" grab "$out/window-xvfb-save.png"
for _ in $(seq 1 50); do [ -s "$work/saved.quillstead" ] && break; sleep 0.1; done

if [ ! -s "$work/saved.quillstead" ]; then echo "FAIL: the document was not saved"; cat "$work/app.log"; ls -la "$work"; exit 1; fi
fail=0
for want in '"name": "Quarterly Report"' '"kind": "word"' 'Quarterly Report.docx' '"Figures are unaudited."' '"image1.png"' '"Region"'; do
  if ! grep -qF -- "$want" "$work/saved.quillstead"; then echo "FAIL: saved document lacks $want"; fail=1; fi
done
if [ "$fail" -ne 0 ]; then head -c 3000 "$work/saved.quillstead"; exit 1; fi

# The saved document named on the command line, once at scale factor 2 (640×400 logical: the
# window must fit) and once on a dark desktop; a screenshot of each.
reopen() {
  local shot="$1"; shift
  kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true
  env "$@" "$exe" "$work/saved.quillstead" >"$work/app.log" 2>&1 &
  app_pid=$!
  main_id="$(wait_window 'Quillstead')"
  "$helper" settle
  eval "$(xdotool getwindowgeometry --shell "$main_id")"
  if [ "$WIDTH" -gt 1280 ] || [ "$HEIGHT" -gt 800 ]; then echo "FAIL: $shot: window ${WIDTH}x${HEIGHT} is larger than the screen"; exit 1; fi
  "$helper" grab "$out/$shot"
}
reopen window-xvfb-2x.png QT_SCALE_FACTOR=2
reopen window-xvfb-dark.png GTK_THEME=Adwaita:dark
echo "PASS: placed through the file dialog, saved, reopened from the command line; screenshots in $out/window-xvfb*.png"
