local chunk = ""
for i = 1, 1000 do chunk = chunk .. "x" end
local s = ""
for i = 1, 1000 do s = s .. chunk end
print(string.byte(s, 1000000))
