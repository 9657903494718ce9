# Sourced by the start-up benchmark and scripts/hot-text: a current context with a server, a
# token and a real CA file (as a user of a private platform has), exported as
# HALVORNCTL_CONFIG, and a small working copy `wc` (ten Layers, one of them edited): what the
# offline commands start with. Needs `work`, an empty folder.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
  -subj "/CN=bench CA" >/dev/null 2>&1
cat >"$work/config.toml" <<TOML
current = "private"

[contexts.private]
server = "https://127.0.0.1:1"
token = "hvt_bench"
ca_cert = "$work/ca.pem"
TOML
export HALVORNCTL_CONFIG="$work/config.toml"
wc="$work/wc"
mkdir -p "$wc/.halvorn/base/layers" "$wc/layers"
for i in 0 1 2 3 4 5 6 7 8 9; do
  text="apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"web$i\"\nowner = \"ops\"\n\n[spec]\nprecedence = 10\nagentKind = \"telegraf\"\nselector = {}\n"
  printf "$text" >"$wc/layers/f$i.toml"
  printf "$text" >"$wc/.halvorn/base/layers/f$i.toml"
done
printf '{\n  "revision": 1\n}\n' >"$wc/.halvorn/base.json"
sed -i 's/precedence = 10/precedence = 20/' "$wc/layers/f3.toml"
# The stat cache never vouches for a file changed (written, or its status changed) within the
# last two seconds: wait them out, so that the first run writes the cache and later runs read it,
# as a user's runs do.
sleep 2.1
