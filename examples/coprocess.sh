#!/usr/bin/env bash
# One tarn serve as a coprocess: a line out, a line back.
coproc TARN { scripts/tarn -q serve; }
tarn_pid=$TARN_PID  # bash unsets TARN_PID as soon as serve has ended
for document in '[1,2]' '{"a":{"b":null}}'; do
  escaped=${document//\\/\\\\}
  echo "read JSON from \"${escaped//\"/\\\"}\"" >&"${TARN[1]}"
  read -r reply <&"${TARN[0]}"
  echo "$document -> $reply"
done
exec {TARN[1]}>&-
wait "$tarn_pid"
