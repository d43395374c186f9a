# Sourced by the scripts that run glimpy-tool serve: its address read back
# from the line it starts with, and its /state asked.
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# port_said FILE: true once serve's output in FILE names the port it
# listens on (it is given port 0, so that parallel runs never meet); sets
# port and url.
port_said() {
  port=$(sed -n 's|^serving http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$1" 2>/dev/null)
  [ -n "$port" ] || return 1
  url="http://127.0.0.1:$port"
}

# says TEXT: serve's /state holds TEXT now.
says() { curl -s -m 2 "$url/state" | grep -qF -- "$1"; }

# state_has TEXT: /state holds TEXT within 60 s, or the test fails with
# what it holds.
state_has() { within 60 says "$1" || fail "/state did not say $1 within 60 s: $(curl -s -m 5 "$url/state")"; }
