# What the X11 checks of qmkstudio share (sourced by qmkstudio_x11.sh,
# batch_x11.sh and previews_x11.sh): waiting for windows, keys and text
# for the focused window, a click that gives the focus back, and the
# running program's widget probe (QN_WidgetProbe.cpp) in the folder
# $QN_WIDGET_PROBE.

# Waits for a window that xdotool search finds with the given options
# (the last one the name to match); prints its id.
find_window() {
  local id
  for _ in $(seq 1 150); do
    id=$(xdotool search "$@" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}
window_id() { find_window --name "$1"; }  # waits for a window whose name matches $1
visible_window_id() { find_window --onlyvisible --name "$1"; }  # the same, mapped ones only

keys() { xdotool key --clearmodifiers "$@"; sleep 0.8; }
type_text() { xdotool type --delay 20 "$1"; sleep 0.4; }
# Without a window manager the focus stays where a dialog left it: a click
# inside a window ($1, at $2 $3) gives it back; focus_main clicks on a
# preview pane of the main window $WIN.
focus_at() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.5; }
focus_main() { focus_at "$WIN" 180 90; }

# Asks the running program for its widgets (with the request $1, if any);
# prints the report's lines. The request is put in place whole (the
# program polls for it and must never read it half written), and a loaded
# machine gets a minute to answer.
probe() {
  rm -f "$QN_WIDGET_PROBE/report"
  printf '%s\n' "${1:-}" > "$QN_WIDGET_PROBE/request.new"
  mv -f "$QN_WIDGET_PROBE/request.new" "$QN_WIDGET_PROBE/request"
  for _ in $(seq 1 600); do [ -f "$QN_WIDGET_PROBE/report" ] && break; sleep 0.1; done
  cat "$QN_WIDGET_PROBE/report" 2>/dev/null
}
field() {  # report line of the named widget: column $2 (5 enabled, 6 checked, 7 placement, 8 geometry, 10 text)
  awk -F'\t' -v n="$1" -v c="$2" '$1=="widget" && $3==n {print $c; exit}'
}
