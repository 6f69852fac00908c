# shellcheck shell=bash
# Sourced by the scripts that set apt up from the host's own sources: the clean Debian systems of
# the tests (tests/clean_debian.sh) and the source packages of the Windows build
# (packaging/windows/fetch-source.sh).

# shellcheck disable=SC2034 # read by the scripts that source this
debian_host=$(. /etc/os-release && echo "$VERSION_CODENAME")

# The host's Debian sources for its own release and that release's -updates and -security suites,
# as deb822 stanzas for RELEASE instead; unstable (sid) has no such suites and gets its main suite
# alone. No mirror is named here: each comes from the host's sources as they are today.
debian_sources() {
    local release=$1 f
    {
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] && awk 'BEGIN { RS = ""; FS = "\n" } {
                types = uris = suites = comps = key = ""; enabled = 1
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^Enabled: *no/) enabled = 0
                    if ($i ~ /^Types:/) types = substr($i, 7)
                    if ($i ~ /^URIs:/) uris = substr($i, 6)
                    if ($i ~ /^Suites:/) suites = substr($i, 8)
                    if ($i ~ /^Components:/) comps = substr($i, 12)
                    if ($i ~ /^Signed-By:/) key = substr($i, 11)
                }
                if (enabled && (" " types " ") ~ / deb /) print uris "|" suites "|" comps "|" key
            }' "$f"
        done
        if [ -f /etc/apt/sources.list ]; then
            awk '$1 == "deb" {
                key = ""
                if ($2 ~ /^\[/) {
                    if (match($0, /signed-by=[^] ]+/)) key = substr($0, RSTART + 10, RLENGTH - 10)
                    sub(/\[[^]]*\] */, "")
                }
                comps = $4; for (i = 5; i <= NF; i++) comps = comps " " $i
                print $2 "|" $3 "|" comps "|" key
            }' /etc/apt/sources.list
        fi
    } | awk -F'|' -v host="$debian_host" -v release="$release" '{
        n = split($2, s, " "); out = ""
        for (i = 1; i <= n; i++) {
            if (s[i] == host) out = out " " release
            else if (index(s[i], host "-") == 1 && release != "sid" && release != "unstable")
                out = out " " release substr(s[i], length(host) + 1)
        }
        if (out == "") next
        gsub(/^ +| +$/, "", $1); gsub(/^ +| +$/, "", $3); gsub(/^ +| +$/, "", $4)
        printf "Types: deb\nURIs: %s\nSuites:%s\nComponents: %s\n", $1, out, $3
        if ($4 != "") printf "Signed-By: %s\n", $4
        printf "\n"
    }'
}
