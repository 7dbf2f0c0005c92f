-- 10^5 pseudo-random numbers sorted by table.sort with a comparator.
local v = {}
local x = 1
for i = 1, 100000 do x = (x * 75 + 74) & 65535; v[i] = x end
table.sort(v, function(a, b) return a < b end)
print(v[1] <= v[100000] and 1 or 0)
