local parts = {}
for i = 0, 199999 do parts[#parts + 1] = "ab" .. i end
local s = ""
for _, p in ipairs(parts) do s = s .. p end
print(#s)
