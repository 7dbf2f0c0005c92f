-- A table of 10^6 numbers stays live while 10^6 small tables come and go.
local v = {}
for i = 0, 999999 do v[#v + 1] = i end
local n = 0
for i = 0, 999999 do local h = {k = i}; n = n + h.k end
print(#v .. " " .. string.format("%d", n))
