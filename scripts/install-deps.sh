#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, and only
# those that are missing, so a second run costs nothing.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache make pkg-config mold
  libgtest-dev libgmock-dev libbenchmark-dev
  duktape-dev libopus-dev libgsm1-dev
  python3 iproute2 tzdata locales zlib1g-dev libsqlite3-dev rapidjson-dev openssl curl ca-certificates
  sip-tester libosip2-dev dnsmasq-base tshark
  libssl-dev valgrind python3-cryptography-vectors
  pngcheck libpng-tools libpng-dev python3-pil
  sox libsox-fmt-all ffmpeg libgsm-tools python3-numpy baresip python3-phonenumbers python3-zeep python3-xmlschema libxml2-dev
  libbcg729-0 espeak-ng festival festvox-us-slt-hts flite espeak-ng-data python3-aiosmtpd
  libtiff-tools poppler-utils qpdf libspandsp-dev
  python3-websockets tftp-hpa tftpd-hpa wrk nginx python3-selenium chromium chromium-driver nodejs node-ws
  ldap-utils python3-ldap3 slapd
  chromium chromium-driver python3-selenium python3-requests
  python3-pylibsrtp python3-aioice libsrtp2-dev
  python3-lxml socat libxml2-utils libxml2-dev
  mariadb-server libmariadb-dev python3-pymysql
  python3-bson python3-icalendar radicale
  librrd-dev
  snmp ntpsec-ntpdig python3-ntplib
  python3-jinja2
  stress-ng
)

# The web interface builds with node and npm (Debian's, or any newer one
# already installed: then npm comes with it).
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
