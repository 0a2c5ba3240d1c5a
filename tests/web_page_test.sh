#!/usr/bin/env bash
# The board's web page and picture from examples/web/mervolt-web, as a caller
# sees them in a real browser: headless Chromium loads top-callers.html and
# top-callers.png made from a night's run on the sample board (with a header
# line of CP437 art and a cursor move of its own), and its script writes into
# the DOM what it shows: the page's text, each letter's colour and background
# (the nearest of a VGA screen's sixteen), and for each 8x16 cell of the
# picture its ink and ground.
#
#   web_page_test.sh MERVOLT SOURCE_DIR WORK
#
# Also: a run whose preview fails leaves the old page and picture and no
# temporary file; a --month --as list whose bulletin is in lower case is found;
# docs/web-page.md's cron line makes the page after a night that worked and
# leaves it after one that failed.
# Chromium runs in network, PID and mount namespaces of its own (unshare), so
# it reaches no network and ends with everything it started when its first
# process ends or its timeout ends it. A missing tool skips the test.
set -euo pipefail
mervolt=$(realpath "$1") source=$(realpath "$2") work=$(realpath -m "$3")
script=$source/examples/web/mervolt-web

skip() { echo "SKIPPED: $*"; exit 0; }
for tool in chromium:chromium aha:aha ansilove:ansilove unshare:util-linux; do
  command -v "${tool%%:*}" > /dev/null || skip "${tool%%:*} is not installed (Debian package ${tool##*:})"
done
if unshare -n -p -f -m --mount-proc true 2> /dev/null; then
  namespaces=(unshare -n -p -f -m --mount-proc --kill-child)
elif unshare -r -n -p -f -m --mount-proc true 2> /dev/null; then
  namespaces=(unshare -r -n -p -f -m --mount-proc --kill-child)
else
  skip "unshare could not make network and PID namespaces here (root or user namespaces needed)"
fi

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
rm -rf "$work"
mkdir -p "$work"/{board,www,home}
scratch=''
trap '[ -n "${MERVOLT_WEB_KEEP:-}" ] || rm -rf "$work" ${scratch:+"$scratch"}' EXIT

# The night's run on the sample board, its header with a line of CP437 art
# (double and single box lines, shades, blocks, quotes, pounds and letters)
# and a move of three columns to the right.
board=$work/board www=$work/www
cp "$source"/examples/{USERS.DAT,header.asc} "$board"/
{ cat "$source/examples/header.ans"
  printf '\033[0;1;36m  \xC9\xCD\xCD\xCD\xBB\033[3C\xB0\xB1\xB2\xDB\xDC\xDF\xFE \xDA\xC4\xBF\xB3\xC0\xD9 \xAE\xAF \x9B\x9C\x81\x82\r\n'
} > "$board/header.ans"
(cd "$board" && "$mervolt" --quiet 10 header.ans header.asc)

# The script runs in cron's environment.
web() { (umask 022 && env -i PATH=/usr/bin:/bin MERVOLT="$mervolt" bash "$script" "$@"); }

# A run whose preview fails keeps what the web server has.
printf 'old page\n' > "$www/top-callers.html"
printf 'old picture\n' > "$www/top-callers.png"
status=0
web "$board" "$www" 10 missing.ans > "$work/failed.out" 2> "$work/failed.err" || status=$?
[ "$status" = 2 ] || fail "a preview of a missing header: status $status, not mervolt's 2"
grep -q 'Runtime error 002' "$work/failed.err" || fail "a failed preview's failure line is not on standard error: $(cat "$work/failed.err")"
[ "$(cat "$www/top-callers.html")" = 'old page' ] && [ "$(cat "$www/top-callers.png")" = 'old picture' ] ||
  fail "a failed preview changed the page or the picture"
[ "$(ls -A "$www" | tr '\n' ' ')" = 'top-callers.html top-callers.png ' ] ||
  fail "a failed preview left in the output directory: $(ls -A "$www")"

web "$board" "$www" 10 header.ans header.asc || fail "mervolt-web on the sample board: status $?"
[ "$(ls -A "$www" | tr '\n' ' ')" = 'top-callers.html top-callers.png ' ] ||
  fail "the output directory holds: $(ls -A "$www")"
for file in top-callers.html top-callers.png; do
  [ "$(stat -c %a "$www/$file")" = 644 ] || fail "$file has mode $(stat -c %a "$www/$file"), not 644 under umask 022"
done

# The page and the picture in one page of the test's own, which writes what
# Chromium shows into its DOM.
cat > "$work/check.html" <<'PAGE'
<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<iframe id="page" src="www/top-callers.html"></iframe>
<img id="picture" src="www/top-callers.png">
<pre id="error"></pre>
<script>
const vga = [[0, 0, 0], [0, 0, 170], [0, 170, 0], [0, 170, 170], [170, 0, 0], [170, 0, 170], [170, 85, 0],
             [170, 170, 170], [85, 85, 85], [85, 85, 255], [85, 255, 85], [85, 255, 255], [255, 85, 85],
             [255, 85, 255], [255, 255, 85], [255, 255, 255]];
const names = 'KBGCRMYWkbgcrmyw';   // black blue green cyan red magenta brown grey, then the bright ones
function nearest(r, g, b) {
  let best = 0, distance = Infinity;
  vga.forEach(([vr, vg, vb], i) => {
    const d = (r - vr) ** 2 + (g - vg) ** 2 + (b - vb) ** 2;
    if (d < distance) { best = i; distance = d; }
  });
  return names[best];
}
function channels(css) { return css.match(/[\d.]+/g).map(Number); }
function show(id, text) {
  const pre = document.createElement('pre');
  pre.id = id;
  pre.textContent = text;
  document.body.appendChild(pre);
}
window.addEventListener('load', () => {
  try {
    const win = document.getElementById('page').contentWindow, doc = win.document;
    const ground = (element) => {
      for (; element; element = element.parentElement) {
        const c = channels(win.getComputedStyle(element).backgroundColor);
        if (c.length < 4 || c[3] > 0) return nearest(c[0], c[1], c[2]);
      }
      return 'w';
    };
    let text = '', ink = '', back = '';
    const walker = doc.createTreeWalker(doc.querySelector('pre'), NodeFilter.SHOW_TEXT);
    for (let node; (node = walker.nextNode());) {
      const [r, g, b] = channels(win.getComputedStyle(node.parentElement).color);
      const f = nearest(r, g, b), k = ground(node.parentElement);
      for (const ch of node.data) {
        text += ch;
        ink += ch === '\n' ? '\n' : f;
        back += ch === '\n' ? '\n' : k;
      }
    }
    show('text', text);
    show('ink', ink);
    show('ground', back);

    const image = document.getElementById('picture'), w = image.naturalWidth, h = image.naturalHeight;
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const data = context.getImageData(0, 0, w, h).data;
    // A cell's ground is its most common colour; its ink the most common
    // colour in it that is not its line's ground (so that a full block has ink).
    let cellsInk = '', cellsGround = '';
    const byCount = (count) => Object.keys(count).sort((a, b) => count[b] - count[a]);
    for (let y = 0; y + 16 <= h; y += 16) {
      const cells = [], line = {};
      for (let x = 0; x + 8 <= w; x += 8) {
        const count = {};
        for (let dy = 0; dy < 16; dy++)
          for (let dx = 0; dx < 8; dx++) {
            const i = ((y + dy) * w + x + dx) * 4, c = nearest(data[i], data[i + 1], data[i + 2]);
            count[c] = (count[c] || 0) + 1;
            line[c] = (line[c] || 0) + 1;
          }
        cells.push(count);
      }
      const lineGround = byCount(line)[0];
      for (const count of cells) {
        cellsGround += byCount(count)[0];
        cellsInk += byCount(count).find((c) => c !== lineGround) || '.';
      }
      cellsInk += '\n';
      cellsGround += '\n';
    }
    show('picture-size', w + 'x' + h);
    show('picture-ink', cellsInk);
    show('picture-ground', cellsGround);
  } catch (e) {
    document.getElementById('error').textContent = String(e);
  }
});
</script>
</body></html>
PAGE
started=$(date +%s)
status=0
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache \
  timeout -k 10 120 "${namespaces[@]}" chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage \
  --no-first-run --disable-background-networking --allow-file-access-from-files --user-data-dir="$work/profile" \
  --dump-dom "file://$work/check.html" > "$work/dom.html" 2> "$work/chromium.err" < /dev/null || status=$?
echo "chromium: status $status in $(($(date +%s) - started)) s"
if [ "$status" != 0 ] || ! grep -q '<pre id="picture-ground">' "$work/dom.html"; then
  cat "$work/chromium.err"
  fail "chromium --dump-dom (status $status) did not show the page: $(grep -o '<pre id="error">[^<]*' "$work/dom.html" || true)"
  exit 1
fi
# shown ID: what the check page wrote under ID, as text.
shown() {
  awk -v start="<pre id=\"$1\">" '
    !on && (at = index($0, start)) { on = 1; $0 = substr($0, at + length(start)) }
    on { end = index($0, "</pre>"); if (end) { printf "%s", substr($0, 1, end - 1); exit } print }' "$work/dom.html" |
    sed 's/&lt;/</g; s/&gt;/>/g; s/&nbsp;/\xC2\xA0/g; s/&amp;/\&/g'
}
shown text > "$work/page.txt"
shown ink > "$work/page.ink"
shown ground > "$work/page.ground"
shown picture-ink > "$work/picture.ink"
shown picture-ground > "$work/picture.ground"

# The page's text, whole, as a caller's terminal shows it: the rows in order,
# the CP437 letters and art as UTF-8, the cursor move as blanks, no escape
# sequence left over.
{ echo '   .  *   .       *    .    ~ The Brackenwhistle Wall of Callers ~   .    *  .'
  echo '  ____________________________________________________________________________'
  echo '   Who kept the lines warm this year? Ranked by calls, nightly, no favourites.'
  echo '  ╔═══╗   ░▒▓█▄▀■ ┌─┐│└┘ «» ¢£üé'
  echo
  printf '%-79s\n' '      Name (Handle)        Location (Group)       Total Calls  Month Calls'
  echo
  cat <<'ROWS'
      Quill Thistlewood    Northgate Scriptorium         3377           52
      Ironmarrow           Ferrous Nine                  2981           44
      Night Kestrel        The Rookery                   2981           39
      Old Man Tavish       Glenbarrow Reading Room       2650           12
      Lumen Carrow         Arc & Filament                2412           30
      Münzmeister          Kreuzberg Kaffeeklatsch       2108           27
      Vesper Ash           Cinder Collective             1999           19
      Bramblewick the ElderHollow Oak                    1876           33
      Tidewater Jo         Saltmarsh Ferry BBS           1750           18
      Café Noir            Rive Gauche Modems            1750           22
ROWS
  echo
  printf '%-79s\n' '               Top Callers for Brackenwhistle by VORN/LANTERNFOLD'
  echo
} > "$work/expected.txt"
diff -u "$work/expected.txt" "$work/page.txt" > "$work/text.diff" || fail "the page's text:
$(cat "$work/text.diff")"

# Each line's colours (1-based columns): names green, locations brown, counts
# red, all on black; the column titles and the credit line red on blue; the
# header's bold yellow and cyan bright, as on a caller's screen.
line() { sed -n "$2p" "$1"; }
expect() {   # expect FILE LINE FIRST-COLUMN PATTERN WHAT
  local got
  got=$(line "$1" "$2" | cut -c "$3-")
  [[ $got =~ $4 ]] || fail "$5: line $2 from column $3 of $(basename "$1") is '$got'"
}
for row in $(seq 8 17); do
  expect "$work/page.ink" "$row" 7 '^G{21}Y{24}R{23}$' "a row's name, location and counts on the page"
  expect "$work/page.ground" "$row" 1 '^K{74}$' "a row's background on the page"
done
for title in 6 19; do
  expect "$work/page.ink" "$title" 1 '^R{79}$' "the title's letters on the page"
  expect "$work/page.ground" "$title" 1 '^B{79}$' "the title's background on the page"
done
expect "$work/page.ink" 1 1 '^y{28}c{38}y{12}$' "the header's bold yellow and cyan on the page"
expect "$work/page.ink" 4 1 '^c{32}$' "the header's art in bold cyan on the page"

# The picture: 80 columns of 8x16 cells, one line for each of the page's but
# the empty last, so neither @CLS@ nor the closing 0x01 is drawn; a cell has
# ink where the page has a letter, in the page's colours, and past a line's
# end only the screen's black.
[ "$(shown picture-size)" = 640x304 ] || fail "the picture is $(shown picture-size), not 640x304 (80 columns, 19 lines)"
head -n 19 "$work/page.txt" | LC_ALL=C.UTF-8 sed 's/[^ ]/#/g; s/ /./g' > "$work/page.cells"
awk 'NR == FNR { length_of[FNR] = length($0); next }
     { text = substr($0, 1, length_of[FNR]); gsub(/[^.]/, "#", text)
       rest = substr($0, length_of[FNR] + 1); gsub(/K/, ".", rest); print text rest }' \
  "$work/page.cells" "$work/picture.ink" > "$work/picture.cells"
awk '{ while (length($0) < 80) $0 = $0 "."; print }' "$work/page.cells" |
  diff -u - "$work/picture.cells" > "$work/cells.diff" ||
  fail "the picture's inked cells are not the page's letters:
$(cat "$work/cells.diff")"
for row in $(seq 8 17); do
  expect "$work/picture.ink" "$row" 7 '^[G.]{21}[Y.]{24}[R.]{23}\.{6}$' "a row's name, location and counts in the picture"
  expect "$work/picture.ground" "$row" 1 '^K{80}$' "a row's background in the picture"
done
for title in 6 19; do
  expect "$work/picture.ink" "$title" 1 '^[R.]{79}K$' "the title's letters in the picture"
  expect "$work/picture.ground" "$title" 1 '^B{79}K$' "the title's background in the picture"
done
expect "$work/picture.ink" 1 1 '^[y.]{28}[c.]{38}[y.]{12}\.\.$' "the header's bold yellow and cyan in the picture"
expect "$work/picture.ink" 4 1 '^[c.]{32}\.{48}$' "the header's art in bold cyan in the picture"

# The night's --month --as list, its bulletin renamed to lower case, is the
# one drawn and shown.
(cd "$board" && "$mervolt" --quiet --month --as MONTHTOP 10 header.ans header.asc && mv MONTHTOP.ANS monthtop.ans)
web "$board" "$www" --month --as MONTHTOP 10 header.ans header.asc || fail "mervolt-web with --month --as: status $?"
tail -n +2 "$board/monthtop.ans" | head -c -1 > "$work/month.ans"
ansilove -q -t ans -c 80 -o "$work/month.png" "$work/month.ans" > /dev/null
cmp -s "$work/month.png" "$www/top-callers.png" || fail "the --as list's picture is not its bulletin's"
grep -q "Pixelwren" "$www/top-callers.html" ||
  fail "the --month page lacks its third row, Pixelwren of Sprite Foundry (the total list has neither)"

# The cron line of docs/web-page.md, the README's nightly line with the web
# step at its end, as cron runs it (its environment and nothing else), as the
# board's account: nobody where the test is root's, on a board outside the
# build tree, which that account may not reach. Only the board's directory,
# the programs' and the web directory's paths are this machine's. After a
# night that worked it makes the page; after one that failed it leaves it.
readme_line=$(grep -m 1 '^    10 4 \* \* \* bbs ' "$source/README.md" || true)
doc_line=$(grep -m 1 '^    10 4 \* \* \* bbs .*mervolt-web ' "$source/docs/web-page.md" || true)
if [ -z "$readme_line" ] || [ -z "$doc_line" ] || [ "${doc_line#"$readme_line"}" = "$doc_line" ]; then
  fail "docs/web-page.md's cron line is not the README's nightly line with the web step after it"
else
  command=${doc_line#'    10 4 * * * bbs '}
  [[ $command != *%* ]] || fail "a crontab would need a backslash before each % of the cron line"
  scratch=$(mktemp -d /tmp/mervolt-web-XXXXXX)
  chmod 755 "$scratch"
  mkdir "$scratch"/{bin,board,www}
  cp "$mervolt" "$scratch/bin/mervolt"
  cp "$script" "$scratch/bin/mervolt-web"
  cp "$source"/examples/{USERS.DAT,header.ans,header.asc} "$scratch/board/"
  mkdir "$scratch/board/logs"  # made once, by hand, as the README says
  command=${command//\/usr\/local\/bin\/mervolt-web/$scratch/bin/mervolt-web}
  command=${command//\/usr\/bin\/mervolt /$scratch/bin/mervolt }
  command=${command//\/srv\/bbs/$scratch/board}
  command=${command//\/var\/www\/html\/bbs/$scratch/www}
  as_cron=(env -i PATH=/usr/bin:/bin SHELL=/bin/sh HOME=/ LOGNAME="$(id -un)")
  if [ "$(id -u)" = 0 ]; then
    chown -R nobody "$scratch"/{board,www}
    as_cron=(runuser -u nobody -- env -i PATH=/usr/bin:/bin SHELL=/bin/sh HOME=/ LOGNAME=nobody)
  fi
  "${as_cron[@]}" sh -c "$command" > "$scratch/cron.out" 2>&1 || fail "the cron line: status $? $(cat "$scratch/cron.out")"
  [ -s "$scratch/cron.out" ] && fail "the cron line said: $(cat "$scratch/cron.out")"
  [[ $(tail -n 1 "$scratch/board/logs/mervolt.log") == *' mervolt status 0' ]] || fail "the cron line's night did not log status 0"
  grep -q 'Quill Thistlewood' "$scratch/www/top-callers.html" && [ -s "$scratch/www/top-callers.png" ] ||
    fail "the cron line made no page and picture"
  # A night that fails with a bulletin it cannot replace, while a preview would work.
  printf 'old page\n' > "$scratch/www/top-callers.html"
  rm "$scratch/board/ZANDRIK.ASC"
  mkdir "$scratch/board/ZANDRIK.ASC"
  "${as_cron[@]}" sh -c "$command" > "$scratch/cron.out" 2>&1 || true
  [[ $(tail -n 1 "$scratch/board/logs/mervolt.log") == *' mervolt status 5: '* ]] || fail "the cron line's failed night did not log status 5"
  [ "$(cat "$scratch/www/top-callers.html")" = 'old page' ] || fail "the cron line made the page after a failed night"
fi

if [ "$failures" != 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "the page and the picture show the sample board's ten rows, their colours and its CP437 letters"
