/* keep-snapshots.cmd: a glimpy.cmd that keeps every snapshot. Copied as
   glimpy.cmd into the folder the viewer or glimpy-tool snap writes to, it
   copies glimpy.jpg after each snapshot into GLIMPY/ in the pictures
   folder, the folder `glimpy-tool pictures` names (the desktop entry's
   viewer runs there too), under the time it was taken:
   2026-12-25_16-41-23.jpg, then -2, -3 ... when that name is taken.
   It never writes over a file that is there, and answers with the name:
     glimpy-tool snap --profile 640x360 --every 60 --no-script   (no copies)
     glimpy-tool snap --profile 640x360 --every 60               (a copy a minute)
   */
list = '.glimpy-kept'
/* The name is made the copy's own (created only if it is not there,
   set -C) before the picture goes into it; a copy that fails is removed. */
keep = 'folder="$(glimpy-tool pictures)" && [ -n "$folder" ] || exit 1;' ,
       'mkdir -p "$folder" || exit 1; stamp=$(date +%Y-%m-%d_%H-%M-%S); name="$stamp"; k=1;' ,
       'while :; do f="$folder/$name.jpg";' ,
       '  if (set -C; : > "$f") 2>/dev/null; then' ,
       '    cat glimpy.jpg > "$f" || { rm -f "$f"; exit 1; }; echo "$f" > 'list'; exit 0;' ,
       '  fi; [ -e "$f" ] && [ $k -lt 1000 ] || exit 1; k=$((k + 1)); name="$stamp-$k";' ,
       'done'
keep
if rc <> 0 then return 'Snapshot not kept: glimpy.jpg could not be copied'
kept = linein(list)
call stream list, 'c', 'close'
'rm -f' list
return 'Kept' kept
