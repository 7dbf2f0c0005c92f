local h = {}
for i = 0, 1000000 - 1 do h[i * 1.5] = i end
local s = 0
for i = 0, 1000000 - 1 do s = s + h[i * 1.5] end
print(s)
