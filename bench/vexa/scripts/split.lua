-- Splits a 2000-field line 200 times.
local parts = {}
for i = 0, 1999 do parts[#parts + 1] = "field" .. i end
local line = table.concat(parts, ",")
local n = 0
for k = 1, 200 do
  local fields = {}
  for f in string.gmatch(line, "([^,]*)") do fields[#fields + 1] = f end
  n = n + #fields
end
print(n)
