#!/usr/bin/env tarn
-- one process for every line: the writer starts once
read JSON from "{\"name\":\"Ann\",\"tags\":[\"x\",\"y\"]}"
make JSON from {|first name|:"Ann", active:true}
read JSON frm "[1]"
read JSON from "[3,4]"
