/* glimpy.cmd: runs after every snapshot, in the folder of the snapshot
   files. Whatever it returns is shown: here, when the snapshot was taken
   and what it wrote. Commands go to the shell; to keep every snapshot,
   for instance, copy it under the time it was taken:
     'cp glimpy.jpg snapshot-'date('S')'-'space(translate(time(), ' ', ':'), 0)'.jpg'
   */
files = 'glimpy.bmp glimpy.jpg'
/* time() rounds to the nearest second (22:31:40 at 22:31:39.8); the whole
   seconds of time('L') are those the clock shows. */
answer = 'Snapshot at' left(time('L'), 8) 'on' date()':'
do i = 1 to words(files)
  file = word(files, i)
  size = stream(file, 'c', 'query size')
  if size = '' then answer = answer file 'missing'
  else answer = answer file size 'bytes'
  if i < words(files) then answer = answer','
end
return answer
